#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_WHISPER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_WHISPER_H_

#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/testing/manual_clock.h"
#include "harkline/platform/linux/recognizer/whisper/model.h"

namespace harkline::scripted {

// A Whisper model whose words follow the loudness of the stretch it decodes, as the scripted
// decoder's do: every kFramesPerWord 10 ms frames at kVoiceDbfs or louder make one word "w<n>",
// n counting from the stretch's start, written as the model writes: a space before each word and
// a mark after the last (the next of `marks`, in turn), with a mean log-probability of
// `meanLogProb`.
// For a stretch without such frames it writes `invented`, as a model that makes up text does,
// with a mean log-probability of -3, under what any guard lets through.
//
// Each decode takes fixedSecs plus secsPerAudioSec per second of audio on the clock, in slices
// of sliceSecs with a look at `stop` after each.
class ScriptedWhisper : public WhisperModel {
 public:
  static constexpr double kVoiceDbfs = -45;
  static constexpr int kFrame = 160;
  static constexpr int kFramesPerWord = 25;

  explicit ScriptedWhisper(ManualClock& clock) : clock_(clock) {}

  double fixedSecs = 0.05;
  double secsPerAudioSec = 0.1;
  double sliceSecs = 0.05;
  std::vector<std::string> marks = {"."};
  std::string invented;
  // Written, at a log-probability of -3, for any stretch decoded in a window longer than the
  // stretch's own, when not empty: as the model writes "you you you" for a short reply there.
  std::string inLongWindow;
  double meanLogProb = -0.2;
  // A stretch of this many seconds or more is written as `invented`, at -3, as base.en now and
  // then wrote a long piece whose partials had words as one word or none.
  double wordlessFromSecs = 1e9;
  bool fails = false;

  // The seconds of audio of each decode, in order, the seconds of exact zeros it began with, the
  // least window it asked for, and how it ended: "text", "stopped", "failed".
  std::vector<double> decodedSecs;
  std::vector<double> leadingZeroSecs;
  std::vector<double> leastWindows;
  std::vector<std::string> outcomes;

  Decoded decode(const std::vector<float>& samples, double leastWindowSecs,
                 const std::function<bool()>& stop) override;

 private:
  ManualClock& clock_;
  std::size_t decodes_ = 0;
};

}  // namespace harkline::scripted

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_WHISPER_H_
