#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_PARTIALS_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_PARTIALS_H_

#include <optional>
#include <string>

namespace harkline {

// Which of one task's partial texts are reported. A text is reported when it differs from the
// last one reported. A listener takes a changed partial for speech that goes on, but audio
// decoded once more (a fresh decoder's first speech, see SphinxColdStart) is no new speech: its
// text often comes after the speaker has stopped, and would hold the utterance open that much
// longer. So while audio is decoded once more its texts are held back, and afterwards the text
// that it gave, until newer audio changes it; the final carries it. Only when nothing has been
// reported for kKeepAliveSecs while audio is decoded once more does its text go out, so that a
// listener does not take the decoder's work for a pause in the speech; and nothing is held while
// the last text reported is empty, since a listener without text waits for no pause.
//
// One per task, decoder thread only. Times are seconds on one steady clock.
class SphinxPartials {
 public:
  static constexpr double kKeepAliveSecs = 1.0;

  // The text of the latest hypothesis: the text to report now, if any.
  std::optional<std::string> offer(const std::string& text, double now);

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
