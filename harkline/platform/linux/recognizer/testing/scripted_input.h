#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_INPUT_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "harkline/platform/linux/recognizer/request.h"
#include "harkline/platform/linux/recognizer/testing/manual_clock.h"

namespace harkline::scripted {

// One task's audio as the capture would deliver it: buffers that arrive on the manual clock at
// the end of the audio they hold, then the end of audio (or a lost capture, or a cancel). A take
// with nothing arrived waits by moving the clock to the next arrival.
class ScriptedInput : public TaskInput {
 public:
  ScriptedInput(ManualClock& clock, bool partials) : clock_(clock), partials_(partials) {}

  // Buffers of `samples` (the decoder's rate, mono) of `bufferSamples` each, the first arriving
  // `startSecs` after the clock's time now plus its own length; endAudio() after the last
  // unless `ends` is false.
  void play(const std::vector<std::int16_t>& samples, std::size_t bufferSamples = 4096,
            bool ends = true);
  // The capture breaks off after what was played; or the task is cancelled at `secs` on the
  // clock; or the capture goes on after the end of audio, its next buffer `secs` after it.
  void loseInput() { lostAt_ = endAt_; }
  void cancelAt(double secs) { cancelAt_ = secs; }
  void goOnAfterEnd(double secs) { goesOnAfter_ = secs; }

  // Whether the task asks for punctuated texts.
  bool punctuation = false;

  Batch take() override;
  Batch poll() override;
  bool abandoned() override { return cancelAt_ >= 0 && clock_.nowSecs() >= cancelAt_; }
  bool partialResults() override { return partials_; }
  bool addsPunctuation() override { return punctuation; }
  bool audioGoesOn() override {
    return goesOnAfter_ >= 0 && endAt_ >= 0 && clock_.nowSecs() >= endAt_ + goesOnAfter_;
  }

 private:
  struct Arrival {
    double at;
    std::shared_ptr<const AudioBuffer> buffer;
  };
  Batch due();

  ManualClock& clock_;
  const bool partials_;
  std::deque<Arrival> arrivals_;
  double endAt_ = -1;
  double lostAt_ = -1;
  double cancelAt_ = -1;
  double goesOnAfter_ = -1;
};

}  // namespace harkline::scripted

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_INPUT_H_
