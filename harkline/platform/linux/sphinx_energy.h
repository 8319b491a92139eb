#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_

#include <array>
#include <cstdint>
#include <vector>

namespace harkline {

// Says whether one task's audio has held speech-like sound louder than its own noise floor. The
// decoder turns steady hiss into words now and then; speech rises well above the quiet between
// its words, hiss does not. Levels are 100 ms windows, the floor is the task's 10th percentile
// window. A room that gets louder (a fan, an open window) rises over the quieter room before it
// as speech does, so a rise alone is not enough: the loud sound must also be voiced (a pitch
// between 80 and 400 Hz, which hiss never has) or stand kFallDb above the windows on both sides
// of it within a second, as syllables do and a room that stays louder, or gets quieter again
// after a while, does not. Windows of digital silence are left out: they say nothing about the
// noise of the room, and hiss after them must not look like a rise.
// One per task, used on the decoder thread only.
class SphinxEnergyGate {
 public:
  // Decoder thread. Counts `samples` (16 kHz mono, the decoder's input) after those before.
  void add(const std::vector<std::int16_t>& samples);

  // Decoder thread. True once a voiced frame, or a window kFallDb above some window in the second
  // before it and some window in the second after it, has been kMarginDb above the task's floor;
  // it stays true for the rest of the task.
  bool passed() const { return passed_; }

  // Decoder thread. Seconds of audio since the last speech-like sound: the gate passing, then a
  // voiced frame kNearDb over the floor or a syllable-like window. A room that gets louder after
  // the speech has neither. The task's length before the gate passed.
  double secsSinceSpeech() const;

  // Measured on 100 ms windows: steady white and pink hiss spread 0.4-3 dB and fell at most
  // 6.9 dB from one window to a later one in 7 minutes; the quietest speech heard rises 19 dB.
  static constexpr double kMarginDb = 10;
  static constexpr double kFallDb = 9;
  // How far the normalised autocorrelation of a 32 ms frame climbs back at a pitch period:
  // 7 minutes of hiss of every level and colour reached 0.49; of the tuning split's utterances
  // 89 % had a frame above it within 0.3 s of their onset, and every one of them had one.
  static constexpr double kVoicedCorrelation = 0.64;
  // Once the gate has passed, voicing alone tells speech from hiss: a voiced frame this far over
  // the floor is speech still going on.
  static constexpr double kNearDb = 6;

 private:
  static constexpr int kRate = 16000;
  static constexpr int kWindow = 1600;
  static constexpr int kNear = 10;          // windows on each side of a syllable-like peak
  static constexpr int kYoungWindows = 20;  // a task's first 2 s
  static constexpr int kFrame = 512;
  static constexpr int kShortestPeriod = 40;
  static constexpr int kLongestPeriod = 200;
  static constexpr int kBinsPerDb = 2;
  static constexpr int kLowestDb = -100;
  static constexpr int kBins = -kLowestDb * kBinsPerDb + 1;

  static int binOf(double meanSquare);
  void count(double meanSquare);
  void findPeak(int newest);
  void listen();
  static bool voiced(const float* emphasised);
  void judge();

  std::array<std::uint32_t, kBins> bins_{};
  std::uint32_t windows_ = 0;
  int floor_ = -1;
  std::array<int, 2 * kNear> recent_{};  // the last windows' bins, oldest first
  int peak_ = -1;                        // the loudest syllable-like window
  int voicedLoudest_ = -1;               // the loudest voiced frame
  double sum_ = 0;
  int filled_ = 0;
  // The sample before the frame, the frame, and the longest period after it.
  std::array<double, 1 + kFrame + kLongestPeriod> frame_{};
  int framed_ = 1;
  bool passed_ = false;
  std::uint64_t samples_ = 0;   // counted so far
  std::uint64_t speechAt_ = 0;  // samples counted when speech-like sound was last heard
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_ENERGY_H_
