/*
 * Simulates a windowed speech decoder in tests. push() keeps the task's audio and, by the
 * detector's verdict, runs partial decodes during speech and one early final at a pause; finish()
 * reuses that final or decodes anew. Each decode advances the manual clock in slices and asks the
 * host between them whether to stop. The engine object holds the settings and the `calls` log,
 * which its utterances use by reference, so it must outlive them.
 */
#include "harkline/platform/linux/recognizer/testing/window_engine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "harkline/platform/linux/recognizer/levels.h"
#include "harkline/platform/linux/recognizer/samples.h"

namespace harkline::scripted {
namespace {

std::uint64_t samplesOf(double secs) {
  return static_cast<std::uint64_t>(std::max(0.0, secs) * kSampleRate);
}

class WindowUtterance : public Utterance {
 public:
  WindowUtterance(WindowEngine& engine, ManualClock& clock, UtteranceHost& host)
      : e_(engine), clock_(clock), host_(host) {}

  bool push(const std::vector<std::int16_t>& samples, const Verdict& verdict, double) override {
    // Kept from the first sample pushed, even before speech, because onsetSample is used as an
    // index into it.
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    verdict_ = verdict;
    if (!verdict.speech) return true;
    const bool speaking = verdict.secsSinceSpeech < e_.pauseSecs;
    if (speaking && final_) {
      final_.reset();
      e_.calls.push_back("final dropped");
    }
    if (speaking && host_.partialResults() &&
        audio_.size() >= decodedTo_ + samplesOf(e_.stepSecs)) {
      // Moved on before the decode, so a stopped partial is not retried until another stepSecs of
      // audio has come.
      decodedTo_ = audio_.size();
      std::optional<std::string> text = decode(from(), audio_.size(), Kind::kPartial);
      e_.calls.push_back(text ? "partial " + *text : "partial stopped");
      if (text) text_ = std::move(*text);
    }
    // finalTried_ limits a pause to one early decode, even when that one was stopped; renewed
    // speech clears it.
    if (!speaking && !final_ && !finalTried_) {
      finalTried_ = true;
      final_ = decode(from(), speechEnd(), Kind::kEarlyFinal);
      e_.calls.push_back(final_ ? "final " + *final_ : "final stopped");
    }
    if (speaking) finalTried_ = false;
    return true;
  }

  Hypothesis text() override { return {text_, Origin::kSpeech}; }

  Final finish(const Verdict& verdict, double) override {
    verdict_ = verdict;
    if (!verdict.speech) return {Final::Outcome::kText, {}};
    // An early final counts only while the pause still holds; speech first reported by this last
    // verdict forces a new decode.
    if (final_ && verdict.secsSinceSpeech >= e_.pauseSecs) {
      e_.calls.push_back("final kept");
      return {Final::Outcome::kText, std::move(*final_)};
    }
    std::optional<std::string> text = decode(from(), speechEnd(), Kind::kFinal);
    if (!text) {
      e_.calls.push_back("final stopped");
      return {Final::Outcome::kAbandoned, {}};
    }
    e_.calls.push_back("final " + *text);
    return {Final::Outcome::kText, std::move(*text)};
  }

  void abandon() override {}

 private:
  enum class Kind { kPartial, kEarlyFinal, kFinal };

  std::uint64_t from() const {
    const std::uint64_t lead = samplesOf(e_.leadSecs);
    // The positions are unsigned, so an onset nearer the start than the lead must give 0 rather
    // than wrap.
    return verdict_.onsetSample > lead ? verdict_.onsetSample - lead : 0;
  }

  std::uint64_t speechEnd() const {
    // With 5 s of audio, 1 s since speech and a tail of 0.3 s, the end is at 4.3 s; when the pause
    // is shorter than the tail, it is the end of the audio.
    const std::uint64_t since = samplesOf(verdict_.secsSinceSpeech);
    const std::uint64_t last = audio_.size() > since ? audio_.size() - since : 0;
    return std::min<std::uint64_t>(audio_.size(), last + samplesOf(e_.tailSecs));
  }

  // The words of audio_[from, to), or nothing when the decode was stopped.
  std::optional<std::string> decode(std::uint64_t from, std::uint64_t to, Kind kind) {
    double left = e_.fixedSecs +
                  e_.secsPerAudioSec * static_cast<double>(to - std::min(from, to)) / kSampleRate;
    while (left > 0) {
      const double slice = std::min(left, e_.sliceSecs);
      clock_.advance(slice, slice);
      left -= slice;
      if (host_.abandoned()) return std::nullopt;
      // The final decoded in finish() yields to abandonment alone; the checks below are for
      // decodes that a later one can replace.
      if (kind == Kind::kFinal) continue;
      const UtteranceHost::Newest newest = host_.newest();
      if (kind == Kind::kPartial && newest.ended) return std::nullopt;
      // Asks the host for the newest verdict, as verdict_ dates from the push that began this
      // decode and cannot show speech that came meanwhile.
      if (kind == Kind::kEarlyFinal && newest.verdict.secsSinceSpeech < e_.pauseSecs) {
        return std::nullopt;
      }
    }
    std::string words;
    if (e_.deaf) return words;
    int loud = 0;
    int count = 0;
    for (std::uint64_t at = from; at + WindowEngine::kFrame <= to; at += WindowEngine::kFrame) {
      double sum = 0;
      for (int i = 0; i < WindowEngine::kFrame; ++i) {
        sum += static_cast<double>(audio_[at + i]) * audio_[at + i];
      }
      const double meanSquare = sum / WindowEngine::kFrame;
      if (digitalSilence(meanSquare) || dbfs(meanSquare) < WindowEngine::kVoiceDbfs) continue;
      if (++loud % WindowEngine::kFramesPerWord != 0) continue;
      words += (words.empty() ? "w" : " w") + std::to_string(++count);
    }
    return words;
  }

  WindowEngine& e_;
  ManualClock& clock_;
  UtteranceHost& host_;
  std::vector<std::int16_t> audio_;  // the task's audio so far
  Verdict verdict_;
  std::uint64_t decodedTo_ = 0;  // where the last partial decode ended
  std::string text_;
  std::optional<std::string> final_;  // done at a pause, while no speech came since
  bool finalTried_ = false;           // at this pause
};

}  // namespace

std::unique_ptr<Utterance> WindowEngine::begin(UtteranceHost& host) {
  return std::make_unique<WindowUtterance>(*this, clock_, host);
}

}  // namespace harkline::scripted
