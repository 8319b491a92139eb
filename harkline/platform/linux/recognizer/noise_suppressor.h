#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_NOISE_SUPPRESSOR_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_NOISE_SUPPRESSOR_H_

#include <cstdint>
#include <vector>

#include "harkline/platform/linux/recognizer/options.h"

struct SpeexPreprocessState_;

namespace harkline {

// Lowers loud steady hiss in the engine's input with speexdsp's noise suppressor, and leaves
// every other input as it is.
//
// Under hiss as loud as the quieter half of speech an engine may lose most words, and the
// suppressor wins many of them back; under quieter hiss it may only change words the engine
// would have got right, so it acts only while the room is as loud as the engine's options say
// (suppressDb 0: never). The room's level is read from
// the input's steady stretches: a few 100 ms windows in a row within steadySpanDb of each other
// are noise, not speech, when they are within floorSpanDb of the quietest window of the last
// seconds, or when the last levelWindows windows stay within levelSpanDb (a room that became
// louder; speech does not hold its level that long). Such a stretch at onDbfs or
// above turns suppression on, one below offDbfs turns it off, so both changes happen in a
// pause. When it turns on, the suppressor starts fresh and first learns the noise from that
// stretch.
//
// Output follows input sample for sample: while suppression is on, the last samples wait until
// a whole frame has been processed (at most two frames, 20 ms), and flush() hands them over.
// One per task, used on the decoder thread only.
class NoiseSuppressor {
 public:
  explicit NoiseSuppressor(const SuppressorOptions& options = {});
  ~NoiseSuppressor();
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // Decoder thread. The output for `samples` after those before, valid until the next call.
  const std::vector<std::int16_t>& push(const std::vector<std::int16_t>& samples);

  // Decoder thread, at the end of the task's audio. The samples still held.
  const std::vector<std::int16_t>& flush();

  // Whether suppression is on now; for tests and benchmarks.
  bool active() const { return state_ != nullptr; }

 private:
  static constexpr int kFrame = kSampleRate / 100;  // the suppressor's 10 ms
  static constexpr int kWindow = kSampleRate / 10;

  void window(double meanSquare);
  void turnOn();
  void turnOff();
  void suppress(std::int16_t sample);

  const SuppressorOptions options_;
  SpeexPreprocessState_* state_ = nullptr;
  std::vector<std::int16_t> out_;
  std::vector<std::int16_t> recent_;  // the last steady stretch of input
  std::vector<double> levels_;        // the last floorWindows windows' levels in dBFS
  double sum_ = 0;
  int filled_ = 0;
  // While on: input not yet in a processed frame, and input whose output is not yet out.
  std::vector<std::int16_t> frame_;
  std::vector<std::int16_t> waiting_;
  bool skipFrame_ = false;  // the first processed frame's output lies before the turn
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_NOISE_SUPPRESSOR_H_
