#include "harkline/platform/linux/recognizer/pocketsphinx/sphinx_engine.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/second_pass.h"

namespace harkline {
namespace {

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// One task's utterance on the decoder. Its audio is decoded as it comes; two things decode some
// of it once more, in place of what was decoded of it: the cold start, once a fresh decoder's
// normalisation has started from its first speech, and the second pass, over a fresh decoder's
// first task at its end. Both go through decodeAgain(), in pieces with a look at the task
// between them.
class SphinxUtterance : public Utterance {
 public:
  SphinxUtterance(SphinxEngine::Carried& carried, Clock& clock, const SphinxOptions& options,
                  UtteranceHost& host)
      : c_(carried),
        clock_(clock),
        options_(options),
        host_(host),
        secondPass_(options.secondPass, !carried.warm) {}

  // False when the decoder refuses.
  bool start() {
    c_.coldStart.forget();  // a task given up or failed may have left audio kept
    return c_.segmenter.begin(search(0));
  }

  // The cold start hears the samples, then they are decoded.
  bool push(const std::vector<std::int16_t>& samples, const Verdict& verdict,
            double waitingSecs) override {
    verdict_ = verdict;
    const ColdStart::Due due = c_.coldStart.push(samples, verdict.speech, replayPace());
    return decode(samples, waitingSecs, due);
  }

  Hypothesis text() override {
    leaveOutTheRoom();
    std::string text = c_.segmenter.hypothesis();
    Origin origin = Origin::kSpeech;
    if (decodingOnceMore_) {
      origin = Origin::kDecodingOnceMore;
    } else if (gaveHeld_ && text == gave_) {
      origin = Origin::kDecodedOnceMore;
    } else {
      gaveHeld_ = false;
    }
    return {std::move(text), origin};
  }

  // The end of audio: what the cold start has due, then the segmenter's end, then the second
  // pass when there is the time.
  Final finish(const Verdict& verdict, double endedSecs) override {
    verdict_ = verdict;
    if (!decode({}, 0, c_.coldStart.flush(verdict.speech, replayPace()))) {
      return {Final::Outcome::kFailed, {}};
    }
    if (host_.abandoned()) {
      c_.segmenter.abandon();
      return {Final::Outcome::kAbandoned, {}};
    }
    leaveOutTheRoom();
    const std::optional<SecondPass::Stretch> again = secondStretch();
    std::optional<std::string> text = c_.segmenter.end();
    if (!text) return {Final::Outcome::kFailed, {}};
    if (again && !decodeOnceMore(*again, endedSecs, *text)) {
      return {Final::Outcome::kAbandoned, {}};
    }
    if (!heardAVoice(verdict)) text->clear();
    if (verdict.speech && !blank(*text)) c_.warm = true;
    return {Final::Outcome::kText, std::move(*text)};
  }

  void abandon() override { c_.segmenter.abandon(); }

 private:
  // Decodes `samples`, or, when the cold start has its replay due, the first speech once more
  // from its start, in place of what was decoded of it. When a segment with words began before
  // the kept audio, decoding once more would lose them: only the normalisation starts from the
  // speech then.
  bool decode(const std::vector<std::int16_t>& samples, double waitingSecs, ColdStart::Due due) {
    if (due != ColdStart::Due::kNothing) {
      const std::uint64_t end = c_.segmenter.position() + samples.size();
      const std::uint64_t keptFrom = end - std::min<std::uint64_t>(end, c_.coldStart.keptSamples());
      if (due == ColdStart::Due::kReplay && !c_.segmenter.canDecodeAgainFrom(keptFrom)) {
        due = ColdStart::Due::kPrime;
      }
      // Ending the utterance updates the normalisation: the old one ends first.
      if (due == ColdStart::Due::kReplay) c_.segmenter.abandon();
      const std::vector<std::int16_t> kept = c_.coldStart.prime();
      if (due == ColdStart::Due::kReplay) return replay(kept, keptFrom, waitingSecs);
    }
    return samples.empty() || decodeOn(samples, waitingSecs);
  }

  // The cold start's kept audio decoded once more on the search the task wants, its partials
  // offered between the pieces; its text is decoded once more until newer audio changes it.
  bool replay(const std::vector<std::int16_t>& kept, std::uint64_t from, double waitingSecs) {
    if (!c_.segmenter.decodeAgainFrom(from, search(waitingSecs))) return false;
    decodingOnceMore_ = true;
    const Again outcome = decodeAgain(kept, [&](const std::vector<std::int16_t>& piece, bool last) {
      if (!decodeOn(piece, waitingSecs)) return Step::kFailed;
      if (!last) host_.offerPartial();
      return Step::kGoOn;
    });
    if (outcome == Again::kFailed) return false;
    if (outcome == Again::kAbandoned) return true;  // the task notices it, and abandons
    decodingOnceMore_ = false;
    gave_ = c_.segmenter.hypothesis();
    gaveHeld_ = true;
    return true;
  }

  // The stretch of the task's speech to decode once more, before the first pass ends: none
  // when a segment with words began before it.
  std::optional<SecondPass::Stretch> secondStretch() const {
    if (!verdict_.speech) return std::nullopt;
    const SecondPass::Stretch stretch =
        secondPass_.stretch(verdict_.onsetSample, c_.segmenter.wordsEnd());
    if (!c_.segmenter.canDecodeAgainFrom(stretch.from)) return std::nullopt;
    return stretch;
  }

  // Decodes `stretch` once more on the decoder's own search, when it fits in what is left of the
  // budget since the end of audio at `ended` (the end of the first pass, and a replay the cold
  // start had due at the end, took some), with a look at the clock and at the capture between
  // the pieces; its text replaces `text` unless it holds no words, the decoder failed, the time
  // ran out or the capture went on, so that the pass never costs the words of the first, nor the
  // final its time, nor the next task its audio: a capture that goes on after the end, as stream
  // mode's does, loses what it brings until the next task, and a sentence said right after this
  // one would lose its first words. False when the task was abandoned.
  bool decodeOnceMore(const SecondPass::Stretch& stretch, double ended, std::string& text) {
    if (!secondPass_.fits(stretch, replayPace(), clock_.nowSecs() - ended)) return true;
    const std::vector<std::int16_t> samples = secondPass_.samples(stretch);
    if (!c_.segmenter.decodeAgainFrom(stretch.from, {})) return true;
    const Again outcome = decodeAgain(samples, [&](const std::vector<std::int16_t>& piece, bool) {
      if (secondPass_.overdue(ended, clock_.nowSecs()) || host_.audioGoesOn()) {
        return Step::kGiveUp;
      }
      return c_.segmenter.push(piece, {}) ? Step::kGoOn : Step::kFailed;
    });
    if (outcome == Again::kAbandoned) {
      c_.segmenter.abandon();
      return false;
    }
    if (outcome != Again::kDone) return true;
    leaveOutTheRoom();
    std::optional<std::string> second = c_.segmenter.end();
    if (host_.abandoned()) return false;
    if (second && !blank(*second)) text = std::move(*second);
    return true;
  }

  // Decoding audio once more, in pieces of replayChunkSamples with a look for a cancel before
  // each, so that a cancel need not wait for its end. `step` decodes one piece (`last`: the
  // last one) or says why not; decoding given up closes the open segment.
  enum class Step { kGoOn, kGiveUp, kFailed };
  enum class Again { kDone, kGivenUp, kFailed, kAbandoned };
  template <typename StepFn>
  Again decodeAgain(const std::vector<std::int16_t>& samples, StepFn step) {
    const std::size_t chunk = static_cast<std::size_t>(options_.coldStart.replayChunkSamples);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      if (host_.abandoned()) return Again::kAbandoned;
      const std::size_t end = std::min(samples.size(), at + chunk);
      switch (step(std::vector<std::int16_t>(samples.begin() + at, samples.begin() + end),
                   end == samples.size())) {
        case Step::kGoOn:
          break;
        case Step::kGiveUp:
          c_.segmenter.abandon();
          return Again::kGivenUp;
        case Step::kFailed:
          return Again::kFailed;
      }
    }
    return Again::kDone;
  }

  bool decodeOn(const std::vector<std::int16_t>& samples, double waitingSecs) {
    c_.catchUp.update(waitingSecs, c_.segmenter.pace().pace(), c_.segmenter.narrow());
    secondPass_.keep(c_.segmenter.position(), samples);
    return c_.segmenter.push(samples, search(waitingSecs));
  }

  // The search: the narrow one while decoding is behind the audio, and while a fresh decoder's
  // first speech is still to be decoded once more (its own search is at its dearest then, before
  // its normalisation has heard the speaker).
  Segmenter::Search search(double waitingSecs) const {
    const bool narrow = c_.decoder.hasNarrowSearch();
    const bool behind = c_.catchUp.behind();
    return {(behind || c_.coldStart.listening()) && narrow, behind && narrow,
            waitingSecs > options_.catchUp.switchAnywaySecs};
  }

  // Wall time per second of audio that decoding the cold start's kept audio once more would take
  // now; none while decoding is behind. Until then it was decoded on the narrow search, whose
  // pace says little of what the decoder's own search costs on speech: at least replayCpuPace,
  // in the share of a core the decoder thread has had.
  double replayPace() const {
    if (c_.catchUp.behind()) return std::numeric_limits<double>::infinity();
    const DecodingPace& pace = c_.segmenter.pace();
    const double wide = c_.segmenter.narrow() ? options_.catchUp.wideOverNarrowCost : 1.0;
    return std::max(pace.speechPace() * wide, options_.coldStart.replayCpuPace /
                                                  std::max(c_.segmenter.cpuShare().share(), 0.01));
  }

  // Whether the task's audio holds enough of a voice for its words to be a caption: a sound
  // that the speech detector barely passed (a cough, music, footsteps) gives the decoder words
  // as sure as a quiet reply's, but the voice model heard a voice in little of it. A task with
  // no voiced frame (a whisper) has no such measure, and passes.
  bool heardAVoice(const Verdict& verdict) const {
    return verdict.voiceSecs < 0 || verdict.voiceSecs >= options_.guard.leastVoiceSecs;
  }

  // Words the decoder made of the room before the speech began would lead the speech's text: the
  // segments that ended before the speech detector's onset are left out, and nothing after it.
  void leaveOutTheRoom() {
    if (options_.segmenter.leaveOutBeforeOnset && verdict_.speech) {
      c_.segmenter.leaveOutBefore(verdict_.onsetSample);
    }
  }

  SphinxEngine::Carried& c_;
  Clock& clock_;
  const SphinxOptions& options_;
  UtteranceHost& host_;
  SecondPass secondPass_;
  Verdict verdict_;                // the detector's, at the end of the audio last pushed
  bool decodingOnceMore_ = false;  // the cold start's replay is under way
  std::string gave_;               // the text the replay gave,
  bool gaveHeld_ = false;          // while newer audio has not changed it
};

}  // namespace

SphinxEngine::Carried::Carried(SphinxDecoder& decoder, Clock& clock, const SphinxOptions& options)
    : decoder(decoder),
      coldStart(decoder, options.coldStart),
      segmenter(decoder, clock, options.segmenter, options.catchUp),
      catchUp(options.catchUp) {}

SphinxEngine::SphinxEngine(SphinxDecoder& decoder, Clock& clock, const SphinxOptions& options)
    : clock_(clock), options_(options), carried_(decoder, clock, options_) {}

SphinxEngine::SphinxEngine(std::unique_ptr<SphinxDecoder> decoder, Clock& clock,
                           const SphinxOptions& options)
    : owned_(std::move(decoder)),
      clock_(clock),
      options_(options),
      carried_(*owned_, clock, options_) {}

std::unique_ptr<Utterance> SphinxEngine::begin(UtteranceHost& host) {
  auto utterance = std::make_unique<SphinxUtterance>(carried_, clock_, options_, host);
  if (!utterance->start()) return nullptr;
  return utterance;
}

}  // namespace harkline
