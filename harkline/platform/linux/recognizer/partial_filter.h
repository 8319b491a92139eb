#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_PARTIAL_FILTER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_PARTIAL_FILTER_H_

#include <optional>
#include <string>

#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/options.h"

namespace harkline {

// Which of one task's partial texts are reported. A text is reported when it differs from the
// last one reported. A listener takes a changed partial for speech that goes on, so texts that
// are no new speech are held back, and the final carries them:
// - a text that changes afterSpeechSecs or more after the last speech-like sound (SpeechDetector):
//   words made of what came after the speech, such as a room that got louder; it goes out once
//   speech comes again;
// - a text that changes while lateSecs or more of audio waited to be decoded since the decoding
//   going on began, or while audio is decoded once more, when the newest audio has had
//   no speech-like sound for quietSecs: words the speaker had finished saying, come late, as
//   after an engine decodes speech once more or on a busy machine; they go out once speech
//   comes again. A listener's pause then counts from the speech as it came, not from the
//   decoding that caught up with it;
// - the texts of audio decoded once more (Origin), which often come after the speaker has
//   stopped, and afterwards the text that decoding gave, until newer audio changes it. Only when
//   nothing has been reported for keepAliveSecs while audio is decoded once more does its text
//   go out, so that a listener does not take the engine's work for a pause in the speech, unless
//   the newest audio says there is one (above).
// Nothing is held while the last text reported is empty: a listener without text waits for no
// pause.
//
// One per task, decoder thread only. Times are seconds on one steady clock.
class PartialFilter {
 public:
  explicit PartialFilter(const PartialFilterOptions& options = {}) : options_(options) {}

  // Where the task's decoding stands when a text is offered, in seconds of audio.
  struct Standing {
    double sinceSpeech = 0;        // since the last speech-like sound, up to the audio decoded
    double newestSinceSpeech = 0;  // the same up to the newest audio received
    double mostWaited = 0;  // the most that waited to be decoded since the decoding going on began
  };

  // The latest hypothesis: the text to report now, if any.
  std::optional<std::string> offer(const Hypothesis& hypothesis, double now,
                                   const Standing& standing);

 private:
  const PartialFilterOptions options_;
  std::string last_;
  double lastAt_ = 0;
  bool late_ = false;  // decoding came late to the speaker's pause
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_PARTIAL_FILTER_H_
