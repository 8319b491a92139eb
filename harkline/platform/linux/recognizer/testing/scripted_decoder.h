#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_DECODER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/testing/manual_clock.h"

namespace harkline::scripted {

// A decoder whose words follow the loudness of its audio, in 10 ms frames: a frame at
// kVoiceDbfs or louder is voice activity, and the decoder holds the audio for speech until
// kHangoverFrames quiet frames have followed. Every kFramesPerWord active frames of an utterance
// make one word, "w<n>" when the loudest frame since the word before was at kLoudDbfs or louder
// and "n<n>" (noise) when not, n counting the utterance's words from 1. So steady hiss at
// -40 dBFS makes words, as the real decoder now and then does, and speech makes others.
//
// Decoding costs wall time and CPU time on the clock: `secsPerAudioSec` of each (the narrow
// search `narrowShare` of that), the CPU time times `cpuShare` (a busy machine).
class ScriptedDecoder : public SphinxDecoder {
 public:
  static constexpr double kVoiceDbfs = -45;
  static constexpr double kLoudDbfs = -33;
  static constexpr int kFrame = 160;
  static constexpr int kFramesPerWord = 25;
  static constexpr int kHangoverFrames = 30;

  explicit ScriptedDecoder(ManualClock& clock) : clock_(clock) {}

  double secsPerAudioSec = 0.2;
  double narrowShare = 0.4;
  double cpuShare = 1.0;
  // From this time on the clock (when not negative) each audio second costs busySecsPerAudioSec
  // instead: a core that got busy.
  double busyFromSecs = -1;
  double busySecsPerAudioSec = 0;
  // From this utterance on (counted from 1; 0: never) the decoder hears no words in any audio,
  // or fails each call to process it.
  int deafFromUtterance = 0;
  int failsFromUtterance = 0;
  bool narrowSearch = true;
  bool features = true;

  // What happened, one entry per call that changed something: "search narrow", "search wide",
  // "start", "end: <text>", "normalise <frames>".
  std::vector<std::string> calls;
  // Seconds of audio decoded on each search.
  double wideSecs = 0;
  double narrowSecs = 0;

  bool hasNarrowSearch() const override { return narrowSearch; }
  bool selectSearch(bool narrow) override;
  bool startUtterance() override;
  bool process(const std::int16_t* samples, std::size_t count) override;
  bool endUtterance() override;
  std::string hypothesis() override { return text(); }
  bool inSpeech() override { return open_ && quietFrames_ < kHangoverFrames; }
  std::unique_ptr<SphinxFeatures> copyFrontEnd() override;
  void setNormalisation(const std::vector<double>& means, std::size_t frames) override;

 private:
  std::string text() const;
  void frame(double meanSquare);

  ManualClock& clock_;
  bool narrow_ = false;
  bool open_ = false;
  int utterances_ = 0;
  std::vector<std::string> words_;
  int loudFrames_ = 0;
  double loudest_ = -1000;  // since the last word
  int quietFrames_ = kHangoverFrames;
  double sum_ = 0;
  int filled_ = 0;
};

}  // namespace harkline::scripted

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_DECODER_H_
