/*
 * Maintains a sliding window of a task's newest samples and works out, from sample positions,
 * which part to decode again and whether time allows it. keep() moves the window, stretch()
 * proposes a range that may begin before it, and fits() and samples() each check that range
 * against the window.
 */
#include "harkline/platform/linux/recognizer/pocketsphinx/second_pass.h"

#include <algorithm>

namespace harkline {

// A decoder that isn't fresh gets a budget of 0, which makes longest_ 0 too: keep() then stores
// nothing and fits() is false for every stretch.
SecondPass::SecondPass(const SecondPassOptions& options, bool fresh)
    : options_(options),
      budgetSecs_(fresh ? options.budgetSecs : 0.0),
      longest_(budgetSecs_ > 0
                   ? static_cast<std::size_t>(std::max(0.0, options.longestSecs) * kSampleRate)
                   : 0) {}

void SecondPass::keep(std::uint64_t at, const std::vector<std::int16_t>& samples) {
  if (longest_ == 0) return;
  if (at < start_) {
    kept_.clear();
    start_ = at;
  } else if (at - start_ < kept_.size()) {
    kept_.resize(static_cast<std::size_t>(at - start_));
  } else if (at - start_ > kept_.size()) {
    kept_.clear();  // a gap: what was kept no longer runs up to the new samples
    start_ = at;
  }
  kept_.insert(kept_.end(), samples.begin(), samples.end());
  if (kept_.size() > longest_) {
    // start_ moves with the drop so that it still names the first kept sample: 6 s fed under a 3 s
    // limit leaves start_ at 3 s.
    const std::size_t drop = kept_.size() - longest_;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += drop;
  }
}

SecondPass::Stretch SecondPass::stretch(std::uint64_t onset, std::uint64_t wordsEnd) const {
  const auto samplesOf = [](double secs) {
    return static_cast<std::uint64_t>(std::max(0.0, secs) * kSampleRate);
  };
  const std::uint64_t keptEnd = start_ + kept_.size();
  Stretch out;
  const std::uint64_t behind = samplesOf(options_.lookBehindSecs);
  // Positions are unsigned, so an onset closer to 0 than the look-behind must not be subtracted
  // from.
  out.from = onset > behind ? onset - behind : 0;
  out.to = std::min(keptEnd, wordsEnd + samplesOf(options_.tailSecs));
  if (out.to < out.from) out.to = out.from;
  return out;
}

bool SecondPass::fits(const Stretch& stretch, double pace, double spentSecs) const {
  if (stretch.from < start_ || stretch.to <= stretch.from || stretch.to > start_ + kept_.size()) {
    return false;
  }
  // With a 2 s budget, 2.25 s at pace 0.5 costs 1.125 s: it fits after 0.8 s spent, not after 0.9
  // s.
  const double secs = static_cast<double>(stretch.to - stretch.from) / kSampleRate;
  return budgetSecs_ > 0 && pace * secs <= budgetSecs_ - spentSecs;
}

std::vector<std::int16_t> SecondPass::samples(const Stretch& stretch) const {
  if (stretch.from < start_ || stretch.to > start_ + kept_.size() || stretch.to <= stretch.from) {
    return {};
  }
  const auto begin = kept_.begin() + static_cast<std::ptrdiff_t>(stretch.from - start_);
  return {begin, begin + static_cast<std::ptrdiff_t>(stretch.to - stretch.from)};
}

}  // namespace harkline
