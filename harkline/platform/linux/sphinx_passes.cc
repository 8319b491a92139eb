#include "harkline/platform/linux/sphinx_passes.h"

#include <time.h>

#include <utility>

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

}  // namespace

bool SphinxPasses::begin() {
  if (ps_start_utt(ps_) < 0) return false;
  keepWhole_ = !warm_ && options_.secondPassBudgetSecs > 0;
  whole_.clear();
  decoded_ = 0;
  cpuStart_ = threadCpuSecs();
  return true;
}

bool SphinxPasses::decode(const std::vector<std::int16_t>& samples) {
  if (ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE) < 0) {
    ps_end_utt(ps_);
    return false;
  }
  decoded_ += samples.size();
  if (keepWhole_) whole_.insert(whole_.end(), samples.begin(), samples.end());
  return true;
}

std::string SphinxPasses::hypothesis() {
  const char* hyp = ps_get_hyp(ps_, nullptr);
  return hyp != nullptr ? std::string(hyp) : std::string();
}

void SphinxPasses::abandon() { ps_end_utt(ps_); }

std::optional<std::string> SphinxPasses::end() {
  if (ps_end_utt(ps_) < 0) return std::nullopt;
  std::string text = hypothesis();
  if (keepWhole_ && decoded_ >= kWarmUpSamples) {
    const double liveCpu = threadCpuSecs() - cpuStart_;
    if (liveCpu * kSecondPassCostRatio <= options_.secondPassBudgetSecs) {
      if (std::optional<std::string> again = decodeWhole(whole_)) text = std::move(*again);
    }
  }
  if (decoded_ >= kWarmUpSamples) warm_ = true;
  return text;
}

// Decodes `samples` once more as one whole utterance; nullopt when the decoder fails.
std::optional<std::string> SphinxPasses::decodeWhole(const std::vector<std::int16_t>& samples) {
  if (ps_start_utt(ps_) < 0) return std::nullopt;
  const int processed = ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(ps_);
  if (processed < 0) return std::nullopt;
  return hypothesis();
}

}  // namespace harkline
