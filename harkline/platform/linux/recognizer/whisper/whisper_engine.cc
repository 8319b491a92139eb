#include "harkline/platform/linux/recognizer/whisper/whisper_engine.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harkline/platform/linux/recognizer/samples.h"
#include "harkline/platform/linux/recognizer/whisper/text.h"

namespace harkline {
namespace {

constexpr std::size_t kWindow = kSampleRate / 10;  // 100 ms, where a long piece may be cut
// Exact zeros this many in a row (1 ms) are digital silence, not a quiet room's hiss.
constexpr std::size_t kSilentRun = kSampleRate / 1000;
// Audio kept before the detector has passed: its onset lies at most this far back.
constexpr double kBeforeOnsetSecs = 3.0;

std::size_t samplesOf(double secs) {
  return static_cast<std::size_t>(std::max(0.0, secs) * kSampleRate);
}

std::string joined(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

class WhisperUtterance : public Utterance {
 public:
  WhisperUtterance(WhisperModel& model, const WhisperOptions& options, UtteranceHost& host,
                   std::vector<float>& samples)
      : model_(model),
        options_(options),
        host_(host),
        punctuate_(host.addsPunctuation()),
        samples_(samples) {
    // As long as the longest piece, and the same for every task: memory keeps one size.
    audio_.reserve(capacity(options));
  }

  // The samples a piece holds at most: the longest, the buffer it grows by, and what comes
  // before the detector passes.
  static std::size_t capacity(const WhisperOptions& options) {
    return samplesOf(options.finals.longestSecs + kBeforeOnsetSecs + 1.0);
  }

  bool push(const std::vector<std::int16_t>& samples, const Verdict& verdict,
            double waitingSecs) override {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    end_ += samples.size();
    verdict_ = verdict;
    if (!verdict.speech) {
      keepLast(samplesOf(kBeforeOnsetSecs));
      return true;
    }
    const bool speaking = verdict.secsSinceSpeech < options_.finals.pauseSecs;
    if (!started_ && (!over_ || speaking)) {
      // The piece begins at the detector's onset, or, after a stretch that was over, where the
      // speech came again.
      const std::uint64_t since = samplesOf(verdict.secsSinceSpeech);
      const std::uint64_t onset = over_ ? end_ - std::min(end_, since) : verdict.onsetSample;
      started_ = true;
      over_ = false;
      const std::uint64_t from = leadStart(onset);
      if (from > base_) dropBefore(static_cast<std::size_t>(from - base_));
      nextPartial_ = onset + samplesOf(options_.partials.firstSecs);
    }
    if (!started_) {
      keepLast(samplesOf(kBeforeOnsetSecs));
      return true;
    }
    if (speaking) {
      if (pending_ && !pending_->empty() && pendingTo_ >= samplesOf(options_.finals.pieceSecs)) {
        endPieceAt(pendingTo_, *pending_);
      }
      pending_.reset();
      triedAtPause_ = false;
    }
    if (audio_.size() >= samplesOf(options_.finals.longestSecs) && !cut()) return false;
    if (speaking && partialsGoOn(verdict) && host_.partialResults() &&
        waitingSecs < options_.partials.behindSecs && end_ >= nextPartial_) {
      nextPartial_ = end_ + samplesOf(options_.partials.stepSecs);
      if (!decodePartial()) return false;
    }
    if (!speaking && !pending_ && !triedAtPause_) {
      triedAtPause_ = true;
      if (!decodeAtPause()) return false;
    }
    // A stretch the model heard no words in, followed by as long a quiet as ends an utterance
    // that has words, is over: the next speech begins a piece of its own, and is not decoded
    // with it, so that one unsure reply does not take the next one with it.
    if (pending_ && pending_->empty() && shown_.empty() &&
        verdict.secsSinceSpeech >= options_.finals.overSecs) {
      started_ = false;
      over_ = true;
      pending_.reset();
      triedAtPause_ = false;
      lastDecode_.clear();
      keepLast(samplesOf(kBeforeOnsetSecs));
    }
    return true;
  }

  // The partial text; the final decoded at the pause while no partial has words, so that an
  // utterance whose partials the model was unsure of still shows, and the program's silence rule
  // can close it rather than run it into the next.
  Hypothesis text() override {
    const std::string& piece = shown_.empty() && pending_ ? *pending_ : shown_;
    return {joined(committed_, piece), Origin::kSpeech};
  }

  Final finish(const Verdict& verdict, double) override {
    verdict_ = verdict;
    if (!verdict.speech || !started_) return {Final::Outcome::kText, committed_};
    if (pending_ && verdict.secsSinceSpeech >= options_.finals.pauseSecs) {
      return {Final::Outcome::kText, joined(committed_, orShown(*pending_))};
    }
    const Decoded decoded = decode(speechEnd(), Kind::kFinal, [this] { return host_.abandoned(); });
    if (decoded.outcome == Decoded::Outcome::kStopped) return {Final::Outcome::kAbandoned, {}};
    if (decoded.outcome == Decoded::Outcome::kFailed) return {Final::Outcome::kFailed, {}};
    return {Final::Outcome::kText, joined(committed_, orShown(decoded.caption))};
  }

  void abandon() override {}

 private:
  struct Decoded {
    using Outcome = WhisperModel::Decoded::Outcome;
    Outcome outcome = Outcome::kFailed;
    std::string caption;
  };

  // The piece's audio up to `to` samples of it, decoded; its caption, or none when it is no
  // speech. A final is decoded in a window of at least finals.windowSecs, and where that gives
  // no words, once more in the partials' short one: each hears some short replies the other
  // does not ("you you you" for a "no" said at the window's start).
  enum class Kind { kPartial, kFinal };
  template <typename Stop>
  Decoded decode(std::size_t to, Kind kind, Stop stop) {
    if (kind == Kind::kPartial) return decodeIn(to, 0.0, stop);
    const Decoded decoded = decodeIn(to, options_.finals.windowSecs, stop);
    if (decoded.outcome != Decoded::Outcome::kText || !decoded.caption.empty()) return decoded;
    return decodeIn(to, 0.0, stop);
  }

  template <typename Stop>
  Decoded decodeIn(std::size_t to, double window, Stop stop) {
    to = std::min(to, audio_.size());
    samples_.resize(to);
    for (std::size_t i = 0; i < to; ++i) samples_[i] = static_cast<float>(audio_[i]) / 32768.0f;
    const WhisperModel::Decoded decoded = model_.decode(samples_, window, stop);
    Decoded out{decoded.outcome, {}};
    if (decoded.outcome != Decoded::Outcome::kText) return out;
    out.caption = whispertext::caption(decoded.text, punctuate_);
    const double secs = static_cast<double>(to) / kSampleRate;
    const WhisperGuardOptions& guard = options_.guard;
    const auto plausible = [&](const std::string& caption) {
      return !whispertext::implausible(caption, secs, guard.wordsPerSec, guard.repeats);
    };
    // A person may say the same words twice; a model that repeats its text says more than a
    // person can in the time, or writes all of it twice at a brisk rate.
    if (!plausible(out.caption)) {
      out.caption = whispertext::withoutRepeats(out.caption, 1);
    } else if (whispertext::saidTwice(out.caption, secs, guard.repeatedWords,
                                      guard.twiceWordsPerSec)) {
      out.caption = whispertext::withoutRepeats(out.caption, guard.repeatedWords);
    }
    const bool few = whispertext::comparable(out.caption).size() <= guard.fewWords;
    const double least = few ? guard.leastMeanLogProbOfFew : guard.leastMeanLogProb;
    if (decoded.meanLogProb < least || !plausible(out.caption) ||
        whispertext::soundsOnly(out.caption)) {
      out.caption.clear();
    }
    return out;
  }

  // A final with no words where the partials showed some ends with those: their decodes passed
  // the same guard, and words shown to the reader are not taken back by a final that heard
  // none (base.en now and then wrote a long piece as one word, or as none).
  const std::string& orShown(const std::string& caption) const {
    return caption.empty() ? shown_ : caption;
  }

  // Where the utterance's audio begins, in samples of the task's: leadSecs before the onset, but
  // no further back into digital silence than leadInSilenceSecs.
  std::uint64_t leadStart(std::uint64_t onset) const {
    const std::uint64_t lead = samplesOf(options_.finals.leadSecs);
    const std::uint64_t near = samplesOf(options_.finals.leadInSilenceSecs);
    std::uint64_t from = onset > lead ? onset - lead : 0;
    from = std::max(from, base_);
    std::size_t zeros = 0;
    for (std::uint64_t at = onset > near ? onset - near : 0; at > from; --at) {
      const std::uint64_t i = at - 1 - base_;
      if (i >= audio_.size()) continue;
      zeros = audio_[static_cast<std::size_t>(i)] == 0 ? zeros + 1 : 0;
      if (zeros >= kSilentRun) return at - 1 + zeros;
    }
    return from;
  }

  // Where the speech in the piece ends, with the tail after it.
  std::size_t speechEnd() const {
    const std::size_t since = samplesOf(verdict_.secsSinceSpeech);
    const std::size_t last = audio_.size() > since ? audio_.size() - since : 0;
    return std::min(audio_.size(), last + samplesOf(options_.finals.tailSecs));
  }

  // The audio so far; it gives way the moment the audio ends, when the final is due.
  bool decodePartial() {
    const Decoded decoded = decode(audio_.size(), Kind::kPartial,
                                   [this] { return host_.abandoned() || host_.newest().ended; });
    if (decoded.outcome == Decoded::Outcome::kFailed) return false;
    if (decoded.outcome == Decoded::Outcome::kStopped) return true;
    std::string shown = decoded.caption;
    if (options_.partials.agreedOnly) {
      shown = whispertext::firstWords(decoded.caption,
                                      whispertext::agreedWords(lastDecode_, decoded.caption));
      const bool stale = end_ >= shownAt_ + samplesOf(options_.partials.showWithinSecs);
      if (!whispertext::differsInWords(shown, shown_) && stale) shown = decoded.caption;
    }
    lastDecode_ = decoded.caption;
    // A change in the marks after the last word alone is no new speech.
    if (whispertext::differsInWords(shown, shown_) && partialsGoOn(host_.newest().verdict)) {
      shown_ = std::move(shown);
      shownAt_ = end_;
    }
    return true;
  }

  // Whether partials may still change the shown text: not once it has words and the speaker
  // has been quiet for partials.untilQuietSecs.
  bool partialsGoOn(const Verdict& verdict) const {
    return shown_.empty() || verdict.secsSinceSpeech < options_.partials.untilQuietSecs;
  }

  // The final, begun at the speaker's pause; it stops when speech comes again, unless the piece
  // is long enough to end at this pause.
  bool decodeAtPause() {
    const double pause = options_.finals.pauseSecs;
    const std::size_t to = speechEnd();
    const bool endsPiece = to >= samplesOf(options_.finals.pieceSecs);
    const Decoded decoded = decode(to, Kind::kFinal, [this, pause, endsPiece] {
      return host_.abandoned() || (!endsPiece && host_.newest().verdict.secsSinceSpeech < pause);
    });
    if (decoded.outcome == Decoded::Outcome::kFailed) return false;
    if (decoded.outcome == Decoded::Outcome::kText) {
      pending_ = decoded.caption;
      pendingTo_ = to;
    }
    return true;
  }

  // The piece grew to its longest: it ends at its quietest 100 ms in the last cutSearchSecs, its
  // final text stays, and the rest begins the next piece.
  bool cut() {
    const std::size_t to = audio_.size();
    const std::size_t from = to - std::min(to, samplesOf(options_.finals.cutSearchSecs));
    std::size_t at = to;
    double quietest = -1;
    for (std::size_t window = from; window + kWindow <= to; window += kWindow / 2) {
      double energy = 0;
      for (std::size_t i = window; i < window + kWindow; ++i) {
        energy += static_cast<double>(audio_[i]) * audio_[i];
      }
      if (quietest < 0 || energy < quietest) {
        quietest = energy;
        at = window + kWindow / 2;
      }
    }
    const Decoded decoded = decode(at, Kind::kFinal, [this] { return host_.abandoned(); });
    if (decoded.outcome == Decoded::Outcome::kFailed) return false;
    if (decoded.outcome == Decoded::Outcome::kStopped) return true;
    endPieceAt(at, decoded.caption);
    return true;
  }

  // The piece ends `at` samples in, with `text` as its final; the rest begins the next piece.
  void endPieceAt(std::size_t at, const std::string& text) {
    committed_ = joined(committed_, text);
    dropBefore(at);
    shown_.clear();
    lastDecode_.clear();
    pending_.reset();
  }

  void keepLast(std::size_t count) {
    if (audio_.size() > count) dropBefore(audio_.size() - count);
  }

  void dropBefore(std::size_t count) {
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(count));
    base_ += count;
  }

  WhisperModel& model_;
  const WhisperOptions& options_;
  UtteranceHost& host_;
  const bool punctuate_;
  std::vector<float>& samples_;      // the engine's, for what is decoded
  std::vector<std::int16_t> audio_;  // the piece's, from sample base_ of the task's audio
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;  // the task's samples pushed
  Verdict verdict_;
  bool started_ = false;           // the detector has passed, and the piece begins at its onset
  bool over_ = false;              // the piece was over, and the next begins with more speech
  std::string committed_;          // the texts of the pieces before this one
  std::uint64_t nextPartial_ = 0;  // the task's sample at which the next partial is decoded
  std::string lastDecode_;         // the caption of the last partial decode
  std::string shown_;              // the piece's partial text
  std::uint64_t shownAt_ = 0;
  std::optional<std::string> pending_;  // the final, decoded at this pause
  std::size_t pendingTo_ = 0;           // the samples of the piece it was decoded from
  bool triedAtPause_ = false;
};

}  // namespace

WhisperEngine::WhisperEngine(std::unique_ptr<WhisperModel> model, const WhisperOptions& options)
    : model_(std::move(model)), options_(options) {
  samples_.reserve(WhisperUtterance::capacity(options_));
}

std::unique_ptr<Utterance> WhisperEngine::begin(UtteranceHost& host) {
  return std::make_unique<WhisperUtterance>(*model_, options_, host, samples_);
}

}  // namespace harkline
