#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_WINDOW_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_WINDOW_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/testing/manual_clock.h"

namespace harkline::scripted {

// An engine that decodes as a model over a window of audio does: nothing is decoded as the audio
// comes; each decode reads a stretch of the utterance's audio from its start. Its words follow
// the stretch's loudness: every kFramesPerWord 10 ms frames at kVoiceDbfs or louder make one
// word "w<n>", n counting from the stretch's start, so a decode of a longer stretch repeats the
// words of a shorter one and adds its own.
//
// - Partials: while the speech detector hears speech, the audio from leadSecs before its onset
//   to now is decoded each stepSecs of audio, only when the task asks for partials.
// - The final: begun once the detector has heard no speech for pauseSecs, over the speech from
//   leadSecs before the onset to tailSecs after its last speech-like sound; dropped when speech
//   comes again, and begun again at the next pause; at the end of audio it is the final when it
//   is done and no speech came since, otherwise it is decoded then.
// - Cost: each decode takes fixedSecs plus secsPerAudioSec of wall and CPU time per second of
//   audio on the clock, in slices of sliceSecs; between slices it asks the task, as a runtime's
//   abort callback would, and stops: a partial when the audio has ended (the final is due) or
//   the task was abandoned, a final begun at a pause when speech came again or the task was
//   abandoned.
//
// One utterance at a time, decoder thread only (the test's).
class WindowEngine : public Engine {
 public:
  static constexpr double kVoiceDbfs = -45;
  static constexpr int kFrame = 160;
  static constexpr int kFramesPerWord = 25;

  explicit WindowEngine(ManualClock& clock) : clock_(clock) {}

  double stepSecs = 0.5;
  double pauseSecs = 0.6;
  double leadSecs = 0.3;
  double tailSecs = 0.3;
  double fixedSecs = 0.05;
  double secsPerAudioSec = 0.1;
  double sliceSecs = 0.05;
  // The decodes hear no words in any audio (a model that gives only blank text).
  bool deaf = false;

  // What happened, one entry per decode: "partial <text>", "partial stopped", "final <text>",
  // "final dropped", "final stopped", and "final kept" when the end of audio takes a final that
  // was done before it.
  std::vector<std::string> calls;

  std::unique_ptr<Utterance> begin(UtteranceHost& host) override;
  const SuppressorOptions& suppressor() const override { return suppressor_; }

 private:
  ManualClock& clock_;
  const SuppressorOptions suppressor_;
};

}  // namespace harkline::scripted

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_WINDOW_ENGINE_H_
