/*
 * Turns the loudness of audio into predictable words and charges decoding time to a manual clock.
 * Samples gather into frames in process(), frame() makes words of them, and text() joins the words
 * for both the hypothesis and the call log. Audio is accepted only between startUtterance() and
 * endUtterance(). The feature front end keeps its own partial frame, so feeding it leaves the
 * decoder's state alone.
 */
#include "harkline/platform/linux/recognizer/testing/scripted_decoder.h"

#include <algorithm>
#include <limits>

#include "harkline/platform/linux/recognizer/levels.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline::scripted {
namespace {

class ScriptedFeatures : public SphinxFeatures {
 public:
  std::size_t width() const override { return 2; }
  double frameRate() const override { return 100; }

  // A frame for each loud 10 ms of audio (the front end lets through what it hears as speech),
  // its first value the loudness at 0.41 a dB over -90 dBFS.
  bool push(const std::vector<std::int16_t>& samples, std::vector<float>& frames) override {
    for (std::int16_t sample : samples) {
      sum_ += static_cast<double>(sample) * sample;
      if (++filled_ < ScriptedDecoder::kFrame) continue;
      const double meanSquare = sum_ / ScriptedDecoder::kFrame;
      sum_ = 0;
      filled_ = 0;
      // Quiet frames add nothing, so a push can succeed with `frames` unchanged. The least first
      // value is 0.41 * (-45 + 90) = 18.45.
      if (digitalSilence(meanSquare) || dbfs(meanSquare) < ScriptedDecoder::kVoiceDbfs) continue;
      frames.push_back(static_cast<float>(0.41 * (dbfs(meanSquare) + 90)));
      frames.push_back(1.0f);
    }
    return true;
  }
  bool restart() override {
    sum_ = 0;
    filled_ = 0;
    return true;
  }

 private:
  double sum_ = 0;
  int filled_ = 0;
};

}  // namespace

bool ScriptedDecoder::selectSearch(bool narrow) {
  if (narrow && !narrowSearch) return false;
  narrow_ = narrow;
  calls.push_back(narrow ? "search narrow" : "search wide");
  return true;
}

bool ScriptedDecoder::startUtterance() {
  open_ = true;
  ++utterances_;
  words_.clear();
  loudFrames_ = 0;
  loudest_ = -1000;
  // Starting at the full hangover keeps inSpeech() false until a loud frame arrives.
  quietFrames_ = kHangoverFrames;
  sum_ = 0;
  filled_ = 0;
  calls.push_back("start");
  return true;
}

bool ScriptedDecoder::process(const std::int16_t* samples, std::size_t count) {
  if (!open_) return false;
  const auto from = [this](int utterance) { return utterance > 0 && utterances_ >= utterance; };
  if (from(failsFromUtterance)) return false;
  const bool deaf = from(deafFromUtterance);
  for (std::size_t i = 0; i < count; ++i) {
    sum_ += static_cast<double>(samples[i]) * samples[i];
    if (++filled_ < kFrame) continue;
    // A deaf utterance sees only quiet frames, yet its audio still costs time below.
    frame(deaf ? 0 : sum_ / kFrame);
    sum_ = 0;
    filled_ = 0;
  }
  const double secs = static_cast<double>(count) / kSampleRate;
  (narrow_ ? narrowSecs : wideSecs) += secs;
  // Read before the clock advances, so a call that crosses busyFromSecs is charged wholly at the
  // old rate.
  const bool busy = busyFromSecs >= 0 && clock_.nowSecs() >= busyFromSecs;
  const double cost =
      secs * (busy ? busySecsPerAudioSec : secsPerAudioSec) * (narrow_ ? narrowShare : 1.0);
  clock_.advance(cost, cost * cpuShare);
  return true;
}

void ScriptedDecoder::frame(double meanSquare) {
  const double level =
      digitalSilence(meanSquare) ? -std::numeric_limits<double>::infinity() : dbfs(meanSquare);
  if (level < kVoiceDbfs) {
    ++quietFrames_;
    return;
  }
  quietFrames_ = 0;
  loudest_ = std::max(loudest_, level);
  // Quiet frames don't reset this count: 15 loud frames, a pause and 10 more make one word.
  if (++loudFrames_ % kFramesPerWord != 0) return;
  words_.push_back((loudest_ >= kLoudDbfs ? "w" : "n") + std::to_string(words_.size() + 1));
  loudest_ = -1000;
}

std::string ScriptedDecoder::text() const {
  std::string out;
  for (const std::string& word : words_) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The words stay until the next startUtterance(), so hypothesis() still returns them after the
// end.
bool ScriptedDecoder::endUtterance() {
  if (!open_) return false;
  open_ = false;
  calls.push_back("end: " + text());
  return true;
}

std::unique_ptr<SphinxFeatures> ScriptedDecoder::copyFrontEnd() {
  if (!features) return nullptr;
  return std::make_unique<ScriptedFeatures>();
}

// Only the frame count is logged; the means are ignored.
void ScriptedDecoder::setNormalisation(const std::vector<double>&, std::size_t frames) {
  calls.push_back("normalise " + std::to_string(frames));
}

}  // namespace harkline::scripted
