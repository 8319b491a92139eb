#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_SPEECH_DETECTOR_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_SPEECH_DETECTOR_H_

#include <array>
#include <cstdint>
#include <vector>

#include "harkline/platform/linux/recognizer/options.h"
#include "harkline/platform/linux/recognizer/voice_model.h"

namespace harkline {

// Says whether one task's audio has held speech-like sound louder than its own noise floor.
// Engines turn steady hiss into words now and then; speech rises well above the quiet between its
// words, hiss does not. Levels are 100 ms windows, the floor is the task's 10th percentile
// window. A room that gets louder (a fan, an open window) rises over the quieter room before it
// as speech does, so a rise alone is not enough: the loud sound must also be voiced (a pitch
// between 80 and 400 Hz, which hiss never has) or stand fallDb above the windows on both sides
// of it within a second, as syllables do and a room that stays louder, or gets quieter again
// after a while, does not. Windows of digital silence count as the lowest level there is: between
// exact zeros, as a noise-gated microphone or a sink's monitor gives them, there is no room to
// rise over, and a voiced or syllable-like sound is speech however soft; hiss that starts after
// zeros is neither.
// A cough, a laugh, music, a chime or hum is loud and voiced too; with a voice model (the
// recogniser loads one where it has one), the detector also asks it of every 32 ms and passes
// only once the model has heard a voice in the task as well.
// One per task, decoder thread only; `voice` is borrowed for the task (nullptr: none) and reset
// for it.
class SpeechDetector {
 public:
  explicit SpeechDetector(const SpeechDetectorOptions& options = {}, VoiceModel* voice = nullptr);

  // Counts `samples` (the engine's input) after those before.
  void push(const std::vector<std::int16_t>& samples);

  // True once a voiced frame, or a window fallDb above some window in the second before it and
  // some window in the second after it, has been marginDb above the task's floor, and the voice
  // model, if asked, has heard a voice; it stays true for the rest of the task. Without
  // waitsForSpeech, true from the first sample, onset at 0.
  bool passed() const { return passed_; }

  // Where the speech-like sound that passed began, in samples of the task's audio from
  // its start; meaningful once passed().
  std::uint64_t onsetSample() const { return onset_; }

  // Seconds of the task's audio, all of it so far, in which the voice model heard a voice by its
  // strict rule (each 32 ms window at voiceProbability or more), once the task has had a voiced
  // frame; the model is asked until the task ends, past the pass. Negative when there is no such
  // measure: the model is not asked, failed, or the task has had no voiced frame (a whisper, which
  // the model hears only by its loose rule).
  double voiceSecs() const;

  // Seconds of audio since the last speech-like sound: the detector passing, then a voiced frame
  // nearDb over the floor or a syllable-like window. A room that gets louder after the speech has
  // neither. The task's length before the detector passed.
  double secsSinceSpeech() const;

 private:
  static constexpr int kWindow = kSampleRate / 10;  // 100 ms
  static constexpr int kNear = 10;                  // windows on each side of a syllable-like peak
  static constexpr int kYoungWindows = 20;          // a task's first 2 s
  static constexpr int kFrame = kSampleRate * 32 / 1000;
  static constexpr int kShortestPeriod = kSampleRate / 400;  // pitch up to 400 Hz
  static constexpr int kLongestPeriod = kSampleRate / 80;    // and down to 80 Hz
  static constexpr int kBinsPerDb = 2;
  static constexpr int kLowestDb = -100;
  static constexpr int kBins = -kLowestDb * kBinsPerDb + 1;

  static int binOf(double meanSquare);
  void count(double meanSquare);
  void findPeak(int newest);
  void listen();
  bool voiced(const float* emphasised) const;
  void judge();
  void hear();
  void decide();

  const SpeechDetectorOptions options_;

  std::array<std::uint32_t, kBins> bins_{};
  std::uint32_t windows_ = 0;
  int floor_ = -1;
  std::array<int, 2 * kNear> recent_{};  // the last windows' bins, oldest first
  int peak_ = -1;                        // the loudest syllable-like window
  int voicedLoudest_ = -1;               // the loudest voiced frame
  std::uint64_t peakAt_ = 0;             // where each began
  std::uint64_t voicedAt_ = 0;
  double sum_ = 0;
  int filled_ = 0;
  // The sample before the frame, the frame, and the longest period after it.
  std::array<double, 1 + kFrame + kLongestPeriod> frame_{};
  int framed_ = 1;
  bool own_ = false;     // the detector's own rule has passed
  bool passed_ = false;  // and the voice model, if asked, has heard a voice
  std::uint64_t ownOnset_ = 0;
  // The voice model's window so far, and what it has heard: whether the task has had a voiced
  // frame, the windows in a row at each probability, and where the first such runs began.
  VoiceModel* voice_ = nullptr;  // nullptr once it is not asked
  VoiceModel::Window window_{};
  int windowed_ = 0;
  bool anyVoiced_ = false;
  int voiceRun_ = 0;
  int unvoicedRun_ = 0;
  std::uint64_t voiceAt_ = 0;  // where the first run reached voiceWindows, if one did
  std::uint64_t unvoicedAt_ = 0;
  bool heardVoice_ = false;
  bool heardUnvoiced_ = false;
  std::uint64_t voiceWindows_ = 0;  // windows at voiceProbability or more
  std::uint64_t samples_ = 0;       // counted so far
  std::uint64_t speechAt_ = 0;      // samples counted when speech-like sound was last heard
  std::uint64_t onset_ = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_SPEECH_DETECTOR_H_
