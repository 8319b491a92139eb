#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_INPUT_QUEUE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_INPUT_QUEUE_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "harkline/platform/linux/recognizer/conversion.h"
#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/options.h"
#include "harkline/platform/linux/recognizer/request.h"
#include "harkline/platform/linux/recognizer/speech_detector.h"

namespace harkline {

// One task's audio between its input and the engine. Audio is converted to the engine's input and
// heard by the task's speech detector as soon as it is taken, before it is decoded, so that
// decoding that lags knows what the newest audio holds: whether the speaker has stopped since.
//
// One per task, decoder thread only; does not own the input.
class InputQueue {
 public:
  // One buffer's worth, measured.
  struct Piece {
    std::vector<std::int16_t> samples;  // the engine's input
    Verdict verdict;                    // the speech detector's at their end
    double secs = 0;                    // of the audio taken
  };

  // `voice` is the speech detector's voice model for the task (nullptr: none).
  InputQueue(TaskInput& input, const SpeechDetectorOptions& options, VoiceModel* voice = nullptr)
      : input_(input), detector_(options, voice) {}

  // Waits until the input has audio, its end or its abandonment, and takes it all.
  void take();

  // Takes what has come since, without waiting.
  void poll();

  // Pieces taken and not yet handed on, oldest first, and their seconds of audio.
  bool empty() const { return waiting_.empty(); }
  double waitingSecs() const { return waitingSecs_; }
  Piece next();

  // The most seconds of audio that waited since the last take: what it took, or more that came
  // by a poll while the decoding of what it took went on.
  double mostWaitedSecs() const { return mostWaitedSecs_; }

  // What the input said by the last take or poll.
  bool ended() const { return ended_; }
  bool lost() const { return lost_; }
  // Whether the input was abandoned, by the last take or poll or since: asked of the input.
  bool abandoned();

  // At the end of the task's audio, once every piece was handed on: what the conversion still
  // holds, heard by the speech detector too. Valid until the next call.
  const std::vector<std::int16_t>& flush();

  // The speech detector's verdict up to the newest audio taken.
  Verdict verdict() const;

 private:
  void measure(TaskInput::Batch batch);

  TaskInput& input_;
  Conversion conversion_;
  SpeechDetector detector_;
  std::deque<Piece> waiting_;
  double waitingSecs_ = 0;
  double mostWaitedSecs_ = 0;
  bool ended_ = false;
  bool lost_ = false;
  bool abandoned_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_INPUT_QUEUE_H_
