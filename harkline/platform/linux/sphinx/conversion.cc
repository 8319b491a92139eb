/*
 * Feeds a task's buffers through one resampler into a single reused vector, cleared on each call
 * so a result holds only its own samples.
 */
#include "harkline/platform/linux/sphinx/conversion.h"

#include "harkline/platform/linux/sphinx/options.h"

namespace harkline {

Conversion::Conversion() : resampler_(kSphinxSampleRate) {}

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
