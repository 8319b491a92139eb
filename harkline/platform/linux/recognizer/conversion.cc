/*
 * Feeds a task's buffers through one resampler into a reused output vector, so flush() also
 * overwrites what the last push() returned.
 */
#include "harkline/platform/linux/recognizer/conversion.h"

#include "harkline/platform/linux/recognizer/options.h"

namespace harkline {

Conversion::Conversion() : resampler_(kSampleRate) {}

const std::vector<std::int16_t>& Conversion::push(const AudioBuffer& buffer) {
  out_.clear();
  resampler_.push(buffer, out_);
  return out_;
}

const std::vector<std::int16_t>& Conversion::flush() {
  out_.clear();
  resampler_.flush(out_);
  return out_;
}

}  // namespace harkline
