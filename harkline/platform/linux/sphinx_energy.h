#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_

#include <array>
#include <cstdint>
#include <vector>

namespace harkline {

// Says whether one task's audio has held anything louder than its own noise floor. The decoder
// turns steady hiss into words now and then; speech rises well above the quiet between its
// words, hiss does not. The loudest 100 ms window of the task is compared with its 10th
// percentile window. Windows of digital silence are left out: they say nothing about the noise
// of the room, and hiss after them must not look like a rise.
// One per task, used on the decoder thread only.
class SphinxEnergyGate {
 public:
  // Decoder thread. Counts `samples` (16 kHz mono, the decoder's input) after those before.
  void add(const std::vector<std::int16_t>& samples);

  // Decoder thread. True once some window has been kMarginDb above the task's floor; it stays
  // true for the rest of the task.
  bool passed() const { return passed_; }

  // Measured on 100 ms windows: steady white and pink hiss spread 0.4-3 dB, the quietest speech
  // heard rises 19 dB.
  static constexpr double kMarginDb = 10;

 private:
  static constexpr int kWindow = 1600;
  static constexpr int kBinsPerDb = 2;
  static constexpr int kLowestDb = -100;
  static constexpr int kBins = -kLowestDb * kBinsPerDb + 1;

  void count(double meanSquare);

  std::array<std::uint32_t, kBins> bins_{};
  std::uint32_t windows_ = 0;
  int loudest_ = -1;
  double sum_ = 0;
  int filled_ = 0;
  bool passed_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_
