#include "harkline/platform/linux/sphinx_passes.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "harkline/platform/linux/sphinx_front_end.h"

namespace harkline {
namespace {

double threadCpuSecs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Whole-utterance decoding was measured at about three quarters of the live cost; counting it at
// the full live cost keeps the estimate on the safe side.
constexpr double kSecondPassCostRatio = 1.0;
// Less audio than this leaves the decoder's normalisation where it started.
constexpr std::size_t kWarmUpSamples = static_cast<std::size_t>(kSphinxSampleRate);

// A segment that reaches this length without a pause is cut at the quietest moment of a buffer
// once that moment is this much quieter than the buffer's loudest (energy ratio, about 15 dB),
// and unconditionally at longestSegmentSecs.
constexpr double kSoftCutShare = 0.75;
constexpr double kQuietRatio = 1.0 / 32;
constexpr std::size_t kWindow = 320;  // 20 ms
constexpr std::size_t kHop = 160;

// Falling behind: more than kBehindSecs of audio waits while live decoding takes more than
// kSlowPace of the audio's duration in wall time (it cannot catch up), or more than kFarBehindSecs
// waits whatever the pace. The end of a segment and the second pass leave some audio waiting on
// an idle machine too; live decoding then catches up at once. Caught up: nothing waits, and on
// the narrow search decoding runs fast enough that the wide one (kWideOverNarrowCost) would
// keep up. Measured on a core shared with three busy loops: 0.5 s and 0.8 switched too late and
// an F line now and then came after 4 s or not at all; 0.25 s and 0.6 kept every one within
// 3.1 s, and an idle machine never reaches them.
constexpr double kBehindSecs = 0.25;
constexpr double kFarBehindSecs = 3.0;
constexpr double kSlowPace = 0.6;
constexpr double kNarrowFastPace = 0.3;
// Falling behind this far in speech on the wide search, the narrow one takes over at the quietest
// moment of the next buffer, quiet or not. Speech in loud hiss has no moment in an 85 ms buffer
// that counts as quiet; the wide search there can run at about real time, and waiting for a
// quiet moment let more than 2 s of audio wait by the end of the speech, and the final came after
// the listener had given the task up.
constexpr double kSwitchAnywaySecs = 1.0;
// A fresh decoder's second pass is left out while live decoding runs slower than this (wall time
// per audio second): on a core shared with other work it would cost several times its CPU time in
// wall time. A machine that is merely slow decodes at 0.6 to 0.8 of real time and still has the
// time for it, and there the first utterance needs it most.
constexpr double kSecondPassSlowPace = 0.9;
// Weight of the newest buffer in the running pace.
constexpr double kPaceWeight = 0.25;
// What is kept of the decoding thread's wall and CPU time sums at each buffer: about the last
// ten buffers count for its share of a core.
constexpr double kShareKeep = 0.9;

}  // namespace

std::string joinedSegmentTexts(const std::vector<std::string>& texts, const std::string& last) {
  std::string out;
  auto add = [&out](const std::string& text) {
    if (text.find_first_not_of(' ') == std::string::npos) return;
    if (!out.empty()) out += ' ';
    out += text;
  };
  for (const std::string& text : texts) add(text);
  add(last);
  return out;
}

QuietMoment quietestMoment(const std::int16_t* samples, std::size_t count) {
  QuietMoment best;
  if (count < kWindow) {
    best.at = count;
    return best;
  }
  double low = -1, high = 0;
  for (std::size_t from = 0; from + kWindow <= count; from += kHop) {
    double energy = 0;
    for (std::size_t i = from; i < from + kWindow; ++i) {
      energy += static_cast<double>(samples[i]) * samples[i];
    }
    high = std::max(high, energy);
    if (low < 0 || energy < low) {
      low = energy;
      best.at = from + kWindow / 2;
    }
  }
  best.quiet = low <= high * kQuietRatio;
  return best;
}

SphinxPasses::SphinxPasses(ps_decoder_t* ps, const SphinxOptions& options)
    : ps_(ps),
      options_(options),
      wide_(sphinxOwnSearch(ps)),
      hasNarrow_(options.narrowWhenBehind && ps_get_lm(ps, kSphinxNarrowSearch) != nullptr) {}

bool SphinxPasses::begin() {
  shown_.clear();
  finals_.clear();
  segments_ = 0;
  narrowSegments_ = 0;
  return startSegment();
}

bool SphinxPasses::startSegment() {
  const bool narrow = (behind_ || provisional_) && hasNarrow_;
  if (narrow != narrow_) {
    if (ps_set_search(ps_, narrow ? kSphinxNarrowSearch : wide_.c_str()) < 0) return false;
    narrow_ = narrow;
  }
  if (ps_start_utt(ps_) < 0) return false;
  ++segments_;
  if (narrow_) ++narrowSegments_;
  segmentSamples_ = 0;
  heardSpeech_ = false;
  keepWhole_ = !warm_ && options_.secondPassBudgetSecs > 0;
  whole_.clear();
  cpuStart_ = threadCpuSecs();
  return true;
}

std::string SphinxPasses::segmentHypothesis() {
  const char* hyp = ps_get_hyp(ps_, nullptr);
  return hyp != nullptr ? std::string(hyp) : std::string();
}

std::optional<std::string> SphinxPasses::endSegment() {
  if (ps_end_utt(ps_) < 0) return std::nullopt;
  std::string text = segmentHypothesis();
  // On a busy machine the second pass would cost several times its CPU time in wall time, and
  // the final would come too late: then the live result has to do. On the narrow search it did
  // worse than the live result (a fresh decoder's first sentence: five words wrong against four).
  const bool slow = behind_ || narrow_ || pace_ > kSecondPassSlowPace;
  if (keepWhole_ && heardSpeech_ && !slow && segmentSamples_ >= kWarmUpSamples) {
    const double liveCpu = threadCpuSecs() - cpuStart_;
    if (liveCpu * kSecondPassCostRatio <= options_.secondPassBudgetSecs) {
      if (std::optional<std::string> again = decodeWhole(whole_)) text = std::move(*again);
    }
  }
  if (segmentSamples_ >= kWarmUpSamples) warm_ = true;
  return text;
}

bool SphinxPasses::cut() {
  std::string shown = segmentHypothesis();
  std::optional<std::string> final = endSegment();
  if (!final) return false;
  shown_.push_back(std::move(shown));
  finals_.push_back(std::move(*final));
  return startSegment();
}

bool SphinxPasses::process(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return true;
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = threadCpuSecs();
  if (ps_process_raw(ps_, samples, count, FALSE, FALSE) < 0) {
    ps_end_utt(ps_);
    return false;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  wallSum_ = kShareKeep * wallSum_ + took;
  cpuSum_ = kShareKeep * cpuSum_ + std::min(took, threadCpuSecs() - cpuBefore);
  const double pace = took * kSphinxSampleRate / static_cast<double>(count);
  pace_ += kPaceWeight * (pace - pace_);
  if (ps_get_in_speech(ps_)) speechPace_ += kPaceWeight * (pace - speechPace_);
  segmentSamples_ += count;
  if (keepWhole_) whole_.insert(whole_.end(), samples, samples + count);
  return true;
}

bool SphinxPasses::decode(const std::vector<std::int16_t>& samples, double queuedSecs) {
  if ((queuedSecs > kBehindSecs && pace_ > kSlowPace) || queuedSecs > kFarBehindSecs) {
    behind_ = true;
  } else if (queuedSecs <= 0 && (!narrow_ || pace_ < kNarrowFastPace)) {
    behind_ = false;
  }
  const std::int16_t* data = samples.data();
  std::size_t count = samples.size();
  const double longest = options_.longestSegmentSecs * kSphinxSampleRate;
  const double softest = longest * kSoftCutShare;
  // Falling behind on the wide search: the narrow one takes over at once while no speech has
  // come in this segment, else at the next quiet moment.
  const bool switchDue = behind_ && !narrow_ && hasNarrow_;
  if (switchDue && !heardSpeech_ && !cut()) return false;
  const double length = static_cast<double>(segmentSamples_ + count);
  if ((longest > 0 && length >= softest) || (switchDue && heardSpeech_)) {
    const QuietMoment point = quietestMoment(data, count);
    const bool anyway = switchDue && queuedSecs > kSwitchAnywaySecs;
    if (point.quiet || anyway || (longest > 0 && length >= longest)) {
      if (!process(data, point.at) || !cut()) return false;
      data += point.at;
      count -= point.at;
    }
  }
  if (!process(data, count)) return false;
  if (options_.segmentAtPauses) {
    if (ps_get_in_speech(ps_)) {
      heardSpeech_ = true;
    } else if (heardSpeech_ &&
               (keepWhole_ || static_cast<double>(segmentSamples_) >=
                                  options_.shortestSegmentSecs * kSphinxSampleRate)) {
      return cut();
    }
  }
  return true;
}

std::string SphinxPasses::hypothesis() { return joinedSegmentTexts(shown_, segmentHypothesis()); }

void SphinxPasses::abandon() { ps_end_utt(ps_); }

bool SphinxPasses::restart() {
  abandon();
  return begin();
}

std::optional<std::string> SphinxPasses::end() {
  std::optional<std::string> last = endSegment();
  if (!last) return std::nullopt;
  return joinedSegmentTexts(finals_, *last);
}

// Decodes `samples` once more as one whole utterance; nullopt when the decoder fails.
std::optional<std::string> SphinxPasses::decodeWhole(const std::vector<std::int16_t>& samples) {
  if (ps_start_utt(ps_) < 0) return std::nullopt;
  const int processed = ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(ps_);
  if (processed < 0) return std::nullopt;
  return segmentHypothesis();
}

}  // namespace harkline
