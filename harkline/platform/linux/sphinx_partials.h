#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_PARTIALS_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_PARTIALS_H_

#include <optional>
#include <string>

namespace harkline {

// Which of one task's partial texts are reported. A text is reported when it differs from the
// last one reported. A listener takes a changed partial for speech that goes on, so texts that
// are no new speech are held back, and the final carries them:
// - a text that changes kAfterSpeechSecs or more after the last speech-like sound (see
//   SphinxEnergyGate): words made of what came after the speech, such as a room that got louder;
//   it goes out once speech comes again;
// - the texts of audio decoded once more (a fresh decoder's first speech, see SphinxColdStart),
//   which often come after the speaker has stopped, and afterwards the text that decoding gave,
//   until newer audio changes it. Only when nothing has been reported for kKeepAliveSecs while
//   audio is decoded once more does its text go out, so that a listener does not take the
//   decoder's work for a pause in the speech.
// Nothing is held while the last text reported is empty: a listener without text waits for no
// pause.
//
// One per task, decoder thread only. Times are seconds on one steady clock.
class SphinxPartials {
 public:
  static constexpr double kKeepAliveSecs = 1.0;
  static constexpr double kAfterSpeechSecs = 1.0;

  // The text of the latest hypothesis, and the seconds of audio since the last speech-like sound:
  // the text to report now, if any.
  std::optional<std::string> offer(const std::string& text, double now, double secsSinceSpeech);

  // Audio is decoded once more from here on, until again(false, text) with the text it gave.
  void again(bool decoding, const std::string& text = {});

 private:
  enum class Hold { kNone, kDecoding, kGiven };

  std::string last_;
  double lastAt_ = 0;
  Hold hold_ = Hold::kNone;
  std::string given_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_PARTIALS_H_
