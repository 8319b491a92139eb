#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_CONVERSION_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_CONVERSION_H_

#include <cstdint>
#include <vector>

#include "harkline/platform/audio.h"
#include "harkline/platform/linux/recognizer/resampler.h"

namespace harkline {

// Turns the buffers one task takes into the engine's input, kSampleRate mono signed
// 16-bit samples. One per task, decoder thread only: the rate conversion keeps its filter state
// from one buffer to the next.
class Conversion {
 public:
  Conversion();

  // The engine's samples for `buffer`, valid until the next call. Buffers already at the
  // engine's rate and mono pass through unchanged.
  const std::vector<std::int16_t>& push(const AudioBuffer& buffer);

  // At the end of the task's audio: what the conversion still holds.
  const std::vector<std::int16_t>& flush();

 private:
  Resampler resampler_;
  std::vector<std::int16_t> out_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_CONVERSION_H_
