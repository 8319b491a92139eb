#include "harkline/platform/linux/sphinx/pipeline.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harkline/platform/linux/sphinx/input_queue.h"
#include "harkline/platform/linux/sphinx/noise_suppressor.h"
#include "harkline/platform/linux/sphinx/partial_filter.h"
#include "harkline/platform/linux/sphinx/second_pass.h"

namespace harkline {

// One task: the stages that are its own, and the steps that move its audio through them.
class SphinxTask {
 public:
  SphinxTask(SphinxPipeline& pipeline, SphinxInput& input, const SphinxReport& report)
      : p_(pipeline),
        options_(pipeline.options_),
        input_(input),
        report_(report),
        queue_(input, options_.speechTest),
        suppressor_(options_.suppressor),
        secondPass_(options_.secondPass, !pipeline.warm_),
        partials_(options_.partials) {}

  void run() {
    p_.coldStart_.forget();  // a task given up or failed may have left audio kept
    if (!p_.segmenter_.begin(search(0))) return fail(kDecoderFailedCode);
    for (;;) {
      // The only wait: for the capture's next buffers, the end of audio or a cancel.
      if (queue_.empty() && !queue_.ended() && !queue_.abandoned()) queue_.take();
      const bool taken = !queue_.empty();
      while (!queue_.empty() && !queue_.abandoned()) {
        const InputQueue::Piece piece = queue_.next();
        speechHeard_ = piece.speechHeard;
        standing_.sinceSpeech = piece.sinceSpeech;
        if (!hear(suppressor_.push(piece.samples), speechHeard_, queue_.waitingSecs())) {
          return fail(kDecoderFailedCode);
        }
        // Audio that waited is decoded faster than it came, but not at once: its words show as
        // they come, so that a listener does not take the decoding for a pause in the speech.
        if (!queue_.empty() &&
            p_.clock_.nowSecs() - offeredAt_ >= options_.partials.catchUpOfferSecs) {
          offerPartial();
        }
      }
      if (queue_.abandoned()) {
        p_.segmenter_.abandon();
        return fail(kCancelledCode);
      }
      if (taken) offerPartial();
      if (queue_.ended() && queue_.empty()) break;
    }
    finish();
  }

 private:
  // The end of audio: what each stage still holds goes through the stages after it, the
  // conversion's tail first, then the suppressor's, then what the cold start has due; then the
  // speech is decoded once more when there is the time.
  void finish() {
    audioEnded_ = true;
    const double ended = p_.clock_.nowSecs();
    const std::vector<std::int16_t>& tail = queue_.flush();
    const bool heardSpeech = queue_.speechTest().passed();
    if (!hear(suppressor_.push(tail), heardSpeech, 0) ||
        !hear(suppressor_.flush(), heardSpeech, 0) ||
        !decode({}, 0, p_.coldStart_.flush(heardSpeech, replayPace()))) {
      return fail(kDecoderFailedCode);
    }
    if (queue_.abandoned()) {
      p_.segmenter_.abandon();
      return fail(kCancelledCode);
    }
    leaveOutTheRoom();
    const std::optional<SecondPass::Stretch> again = secondStretch(heardSpeech);
    std::optional<std::string> text = p_.segmenter_.end();
    if (!text) return fail(kDecoderFailedCode);
    if (again && !decodeOnceMore(*again, ended, *text)) return fail(kCancelledCode);
    if (!heardSpeech || text->find_first_not_of(' ') == std::string::npos) {
      return fail(queue_.lost() ? kAudioInputLostCode : kNoSpeechCode);
    }
    p_.warm_ = true;
    report_(RecognitionResult{true, std::move(*text)}, std::nullopt);
  }

  // The stretch of the task's speech to decode once more, before the first pass ends: none
  // when a segment with words began before it.
  std::optional<SecondPass::Stretch> secondStretch(bool heardSpeech) const {
    if (!heardSpeech) return std::nullopt;
    const SecondPass::Stretch stretch =
        secondPass_.stretch(queue_.speechTest().onsetSample(), p_.segmenter_.wordsEnd());
    if (!p_.segmenter_.canDecodeAgainFrom(stretch.from)) return std::nullopt;
    return stretch;
  }

  // Decodes `stretch` once more on the decoder's own search, when it fits in what is left of the
  // budget since the end of audio at `ended` (the end of the first pass, and a replay the cold
  // start had due at the end, took some), in pieces with a look for a cancel, at the clock and
  // at the capture between them; its text replaces `text` unless it holds no words, the engine
  // failed, the time ran out or the capture went on, so that the pass never costs the words of
  // the first, nor the final its time, nor the next task its audio: a capture that goes on after
  // the end, as stream mode's does, loses what it brings until the next task, and a sentence
  // said right after this one would lose its first words. False when the task was abandoned.
  bool decodeOnceMore(const SecondPass::Stretch& stretch, double ended, std::string& text) {
    if (!secondPass_.fits(stretch, replayPace(), p_.clock_.nowSecs() - ended)) return true;
    const std::vector<std::int16_t> samples = secondPass_.samples(stretch);
    if (!p_.segmenter_.decodeAgainFrom(stretch.from, {})) return true;
    const std::size_t chunk = static_cast<std::size_t>(options_.coldStart.replayChunkSamples);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      if (queue_.abandoned()) {
        p_.segmenter_.abandon();
        return false;
      }
      if (secondPass_.overdue(ended, p_.clock_.nowSecs()) || input_.audioGoesOn()) {
        p_.segmenter_.abandon();
        return true;
      }
      const std::size_t end = std::min(samples.size(), at + chunk);
      if (!p_.segmenter_.push({samples.begin() + at, samples.begin() + end}, {})) return true;
    }
    leaveOutTheRoom();
    std::optional<std::string> second = p_.segmenter_.end();
    if (queue_.abandoned()) return false;
    if (second && second->find_first_not_of(' ') != std::string::npos) text = std::move(*second);
    return true;
  }

  // Samples out of the suppressor: the cold start hears them, then they are decoded.
  bool hear(const std::vector<std::int16_t>& samples, bool speechHeard, double waitingSecs) {
    const ColdStart::Due due = p_.coldStart_.push(samples, speechHeard, replayPace());
    return decode(samples, waitingSecs, due);
  }

  // Decodes `samples`, or, when the cold start has its replay due, the first speech once more
  // from its start, in place of what was decoded of it. When a segment with words began before
  // the kept audio, decoding once more would lose them: only the normalisation starts from the
  // speech then.
  bool decode(const std::vector<std::int16_t>& samples, double waitingSecs, ColdStart::Due due) {
    if (due != ColdStart::Due::kNothing) {
      const std::uint64_t end = p_.segmenter_.position() + samples.size();
      const std::uint64_t keptFrom =
          end - std::min<std::uint64_t>(end, p_.coldStart_.keptSamples());
      if (due == ColdStart::Due::kReplay && !p_.segmenter_.canDecodeAgainFrom(keptFrom)) {
        due = ColdStart::Due::kPrime;
      }
      // Ending the utterance updates the normalisation: the old one ends first.
      if (due == ColdStart::Due::kReplay) p_.segmenter_.abandon();
      const std::vector<std::int16_t> kept = p_.coldStart_.prime();
      if (due == ColdStart::Due::kReplay) return replay(kept, keptFrom, waitingSecs);
    }
    return samples.empty() || push(samples, waitingSecs);
  }

  // A cancel is noticed between the pieces, so that it need not wait for the replay's end.
  bool replay(const std::vector<std::int16_t>& kept, std::uint64_t from, double waitingSecs) {
    if (!p_.segmenter_.decodeAgainFrom(from, search(waitingSecs))) return false;
    partials_.again(true);
    const std::size_t chunk = static_cast<std::size_t>(options_.coldStart.replayChunkSamples);
    for (std::size_t at = 0; at < kept.size(); at += chunk) {
      if (queue_.abandoned()) return true;
      const std::size_t end = std::min(kept.size(), at + chunk);
      if (!push({kept.begin() + at, kept.begin() + end}, waitingSecs)) return false;
      if (end < kept.size()) offerPartial();
    }
    partials_.again(false, p_.segmenter_.hypothesis());
    return true;
  }

  bool push(const std::vector<std::int16_t>& samples, double waitingSecs) {
    p_.catchUp_.update(waitingSecs, p_.segmenter_.pace().pace(), p_.segmenter_.narrow());
    secondPass_.keep(p_.segmenter_.position(), samples);
    return p_.segmenter_.push(samples, search(waitingSecs));
  }

  // The task chooses the search: the narrow one while decoding is behind the audio, and while
  // a fresh decoder's first speech is still to be decoded once more (from the model's built-in
  // means the decoder's own search ran four to five times slower than real time on speech).
  Segmenter::Search search(double waitingSecs) const {
    const bool narrow = p_.engine_.hasNarrowSearch();
    const bool behind = p_.catchUp_.behind();
    return {(behind || p_.coldStart_.listening()) && narrow, behind && narrow,
            waitingSecs > options_.catchUp.switchAnywaySecs};
  }

  // Wall time per second of audio that decoding the cold start's kept audio once more would take
  // now; none while decoding is behind. Until then it was decoded on the narrow search, whose
  // pace says little of what the decoder's own search costs on speech: at least replayCpuPace,
  // in the share of a core the decoder thread has had.
  double replayPace() const {
    if (p_.catchUp_.behind()) return std::numeric_limits<double>::infinity();
    const DecodingPace& pace = p_.segmenter_.pace();
    const double wide = p_.segmenter_.narrow() ? options_.catchUp.wideOverNarrowCost : 1.0;
    return std::max(pace.speechPace() * wide,
                    options_.coldStart.replayCpuPace / std::max(pace.cpuShare(), 0.01));
  }

  // The partial filter gets the latest text, and where decoding stands: the only poll of the
  // input, so that the newest audio says whether the speaker has stopped since.
  void offerPartial() {
    if (audioEnded_ || !input_.partialResults() || !speechHeard_) return;
    leaveOutTheRoom();
    queue_.poll();
    standing_.newestSinceSpeech = queue_.speechTest().secsSinceSpeech();
    standing_.mostWaited = queue_.mostWaitedSecs();
    const double now = p_.clock_.nowSecs();
    offeredAt_ = now;
    if (std::optional<std::string> text =
            partials_.offer(p_.segmenter_.hypothesis(), now, standing_)) {
      report_(RecognitionResult{false, std::move(*text)}, std::nullopt);
    }
  }

  // Words the decoder made of the room before the speech began would lead the speech's text: the
  // segments that ended before the speech test's onset are left out, and nothing after it.
  void leaveOutTheRoom() {
    if (options_.segmenter.leaveOutBeforeOnset && queue_.speechTest().passed()) {
      p_.segmenter_.leaveOutBefore(queue_.speechTest().onsetSample());
    }
  }

  void fail(std::int64_t code) { report_(std::nullopt, RecognitionError{code}); }

  SphinxPipeline& p_;
  const SphinxOptions& options_;
  SphinxInput& input_;
  const SphinxReport& report_;
  InputQueue queue_;
  NoiseSuppressor suppressor_;
  SecondPass secondPass_;
  PartialFilter partials_;
  PartialFilter::Standing standing_;
  bool speechHeard_ = false;  // by the audio decoded
  bool audioEnded_ = false;
  double offeredAt_ = 0;
};

SphinxPipeline::SphinxPipeline(SphinxEngine& engine, SphinxClock& clock,
                               const SphinxOptions& options)
    : engine_(engine),
      clock_(clock),
      options_(options),
      coldStart_(engine, options_.coldStart),
      segmenter_(engine, clock, options_.segmenter, options_.catchUp),
      catchUp_(options_.catchUp) {}

void SphinxPipeline::run(SphinxInput& input, const SphinxReport& report) {
  SphinxTask(*this, input, report).run();
}

}  // namespace harkline
