#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPER_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPER_ENGINE_H_

#include <memory>
#include <vector>

#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/whisper/model.h"
#include "harkline/platform/linux/recognizer/whisper/options.h"

namespace harkline {

// A Whisper model behind the engine door (README.md beside this file). Nothing is decoded until
// the speech detector has passed; from then on the utterance's audio, from a little before the
// detector's onset (less of it when that is digital silence), is decoded again and again as a
// whole:
// - partials: the audio so far, each stepSecs of it while the speaker speaks (only when the task
//   asks for partials, and not while decoding is behind); such a decode gives way at once when
//   the audio ends; once the shown text has words, none changes it after untilQuietSecs of
//   quiet;
// - the final: decoded once the detector has heard no speech for pauseSecs, up to just after the
//   last speech-like sound, and dropped when speech comes again (a decode under way stops),
//   unless it ends a long piece (below);
//   at the end of audio it is the final when it is done, else it is decoded then. While no
//   partial has words, it is the partial text too; a final with no words where the partials
//   showed some ends with the words shown. A final is decoded in a longer window than a
//   partial, so that a short reply is heard as the model was trained to hear it;
// - long speech: a piece of pieceSecs or more ends at the speaker's next pause, with the final
//   decoded there (which then runs to its end though speech comes again); one that grows to
//   longestSecs without such a pause is cut at its quietest moment, and that piece's final is
//   decoded. Either text stays as the utterance goes on, and the next piece begins where it
//   ended.
// A decode whose text the model is unsure of (a word or two said alone may be less sure), that
// says more than a person can in its time, or that is what the model writes for sounds that are
// no speech (laughter, a held vowel, a word said again and again, "Thanks for watching"), gives
// no words. One-shot mode's texts (no punctuation asked for) lose their sentence marks.
//
// Nothing carries over from one task to the next. Decoder thread only; owns its model.
class WhisperEngine : public Engine {
 public:
  WhisperEngine(std::unique_ptr<WhisperModel> model, const WhisperOptions& options);

  std::unique_ptr<Utterance> begin(UtteranceHost& host) override;
  const SuppressorOptions& suppressor() const override { return options_.suppressor; }

 private:
  const std::unique_ptr<WhisperModel> model_;
  const WhisperOptions options_;
  std::vector<float> samples_;  // what a decode reads, kept from one decode to the next
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPER_ENGINE_H_
