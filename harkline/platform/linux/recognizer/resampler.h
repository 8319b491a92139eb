#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_RESAMPLER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_RESAMPLER_H_

#include <soxr.h>

#include <cstdint>
#include <vector>

#include "harkline/platform/audio.h"

namespace harkline {

// Converts one stream of captured buffers, of any rate and channel count, to mono signed 16-bit
// at `outputRate`. The filter's state carries across buffers, so cutting the same audio into
// other buffers gives the same output; flush() gives out what the filter still holds at the end.
// Buffers already mono at the output rate pass through unchanged. One thread at a time (the
// decoder thread); each stream of audio needs its own.
class Resampler {
 public:
  explicit Resampler(double outputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Appends the converted samples of `buffer` to `out`. A buffer in another format than the one
  // before first flushes what the filter holds of the old one. A buffer that cannot be converted
  // (no rate or channels, or the converter cannot be made) adds nothing.
  void push(const AudioBuffer& buffer, std::vector<std::int16_t>& out);

  // End of the stream: appends what the filter still holds. The next push() starts afresh.
  void flush(std::vector<std::int16_t>& out);

 private:
  void drain(std::vector<std::int16_t>& out, const float* input, std::size_t frames);

  double outputRate_;
  AudioFormat format_{};
  soxr_t soxr_ = nullptr;
  std::vector<float> mono_;
  std::vector<float> converted_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_RESAMPLER_H_
