#include "harkline/platform/linux/sphinx_energy.h"

#include <algorithm>
#include <cmath>

namespace harkline {

void SphinxEnergyGate::add(const std::vector<std::int16_t>& samples) {
  for (std::int16_t sample : samples) {
    sum_ += static_cast<double>(sample) * sample;
    if (++filled_ < kWindow) continue;
    count(sum_ / kWindow);
    sum_ = 0;
    filled_ = 0;
  }
}

void SphinxEnergyGate::count(double meanSquare) {
  // Below one step of the samples' scale is digital silence, not a noise floor.
  if (meanSquare < 1) return;
  const double db = 10 * std::log10(meanSquare / (32768.0 * 32768.0));
  const int bin =
      std::clamp(static_cast<int>(std::lround((db - kLowestDb) * kBinsPerDb)), 0, kBins - 1);
  ++bins_[bin];
  ++windows_;
  loudest_ = std::max(loudest_, bin);
  if (passed_) return;
  const std::uint32_t rank = windows_ / 10;  // windows below the 10th percentile
  std::uint32_t seen = 0;
  int floor = 0;
  while (seen + bins_[floor] <= rank) seen += bins_[floor++];
  passed_ = loudest_ - floor >= kMarginDb * kBinsPerDb;
}

}  // namespace harkline
