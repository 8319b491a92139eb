#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/options.h"

namespace harkline {

// What the task's speech detector says of its audio up to some sample.
struct Verdict {
  bool speech = false;            // speech-like sound has risen over the task's floor
  std::uint64_t onsetSample = 0;  // where it began, in samples of the task's audio; when speech
  double secsSinceSpeech = 0;     // since the last speech-like sound (the task's length before)
  // Seconds of the task's audio that the voice model heard as a voice by its strict rule, once
  // the task has had a voiced frame; negative when there is no such measure (speech_detector.h).
  double voiceSecs = -1;
};

// Where the text an utterance gives comes from, for the partial filter's holds
// (partial_filter.h).
enum class Origin {
  kSpeech,            // the audio as it came
  kDecodingOnceMore,  // audio being decoded once more, in place of what was decoded of it
  kDecodedOnceMore,   // what decoding once more gave, until newer audio changes it
};

struct Hypothesis {
  std::string text;  // the whole best text so far; empty when it holds no words
  Origin origin = Origin::kSpeech;
};

// What an utterance may ask of its task while it decodes. Decoder thread only, from inside the
// utterance's calls.
class UtteranceHost {
 public:
  virtual ~UtteranceHost() = default;

  // Whether the task was abandoned: cheap enough to ask between pieces of any decoding.
  virtual bool abandoned() = 0;

  // Whether the task reports partial results: an engine whose partials cost decoding of their own
  // need not decode for them when it does not.
  virtual bool partialResults() = 0;

  // Whether the task's texts are to be punctuated, as its request asked.
  virtual bool addsPunctuation() = 0;

  // Whether audio came after the end of audio: the capture goes on, and what it brings waits for
  // the next task (a few seconds of it at most), so that time spent after the end makes the next
  // task's words late, and longer costs it words.
  virtual bool audioGoesOn() = 0;

  // Takes the audio that came since, without waiting, and says what the newest of it holds:
  // the speech detector's verdict up to it, and whether the audio has ended. The audio taken is
  // pushed to the utterance after the call that asked.
  struct Newest {
    Verdict verdict;
    bool ended = false;
  };
  virtual Newest newest() = 0;

  // Offers the utterance's text to the partial filter now, as the task would after a buffer: for
  // decoding that takes long, so that a listener sees its words come.
  virtual void offerPartial() = 0;
};

// One task's utterance, as an engine decodes it: the audio from the task's start to its end of
// audio, with the speech detector's verdict, in; its best text and its final text out. The
// engine decides when and what it decodes. Decoder thread only; it lives no longer than its task
// and its engine.
class Utterance {
 public:
  virtual ~Utterance() = default;

  // The next samples of the task's audio (kSampleRate, mono), the detector's verdict at their
  // end, and the seconds of audio that wait behind them. False when the engine failed: the task
  // ends with a decoder failure, and nothing more is asked of the utterance.
  virtual bool push(const std::vector<std::int16_t>& samples, const Verdict& verdict,
                    double waitingSecs) = 0;

  // The whole best text of the audio so far, without the words the engine made of the room
  // before the detector's onset, and where it comes from.
  virtual Hypothesis text() = 0;

  // The end of audio, which came at `endedSecs` on the task's clock; `verdict` is the detector's
  // over all of it. Decodes what is left within the engine's own budget and gives the final text
  // (empty when it holds no words), unless the engine failed or the task was abandoned meanwhile.
  struct Final {
    enum class Outcome { kText, kFailed, kAbandoned };
    Outcome outcome = Outcome::kText;
    std::string text;
  };
  virtual Final finish(const Verdict& verdict, double endedSecs) = 0;

  // The task was abandoned: what is open is dropped, nothing is reported.
  virtual void abandon() = 0;
};

// A speech engine: one model, one utterance at a time, and whatever carries over from one task to
// the next. Decoder thread only, apart from making it.
class Engine {
 public:
  virtual ~Engine() = default;

  // Begins a task's utterance; `host` outlives it. nullptr when the engine refuses: the task ends
  // with a decoder failure.
  virtual std::unique_ptr<Utterance> begin(UtteranceHost& host) = 0;

  // How the noise suppressor treats this engine's input.
  virtual const SuppressorOptions& suppressor() const = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_ENGINE_H_
