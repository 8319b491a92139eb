/*
 * Stands in for the decoder and the audio capture with scripted behaviour on a manual clock. The
 * engine sums the energy of samples into 10 ms frames, turns loud frames into numbered words, and
 * charges each process() call to the clock. The input queues buffers with arrival times and moves
 * that same clock forward when a take has to wait, so decoding cost decides how much audio has
 * piled up by the next call. Frames left partly filled carry over between calls until an utterance
 * starts or the front end restarts.
 */
#include "harkline/platform/linux/sphinx/scripted_engine.h"

#include <algorithm>
#include <limits>

#include "harkline/platform/linux/sphinx/levels.h"
#include "harkline/platform/linux/sphinx/options.h"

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
      if (++filled_ < ScriptedEngine::kFrame) continue;
      const double meanSquare = sum_ / ScriptedEngine::kFrame;
      sum_ = 0;
      filled_ = 0;
      // Digital silence is tested first, so no level is computed for it. Quiet frames add nothing,
      // and the output can therefore hold fewer frames than the audio does.
      if (digitalSilence(meanSquare) || dbfs(meanSquare) < ScriptedEngine::kVoiceDbfs) continue;
      // At the threshold of -45 dBFS this gives 0.41 * 45 = 18.45.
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

bool ScriptedEngine::selectSearch(bool narrow) {
  // A refusal leaves the current search and the call log as they were.
  if (narrow && !narrowSearch) return false;
  narrow_ = narrow;
  calls.push_back(narrow ? "search narrow" : "search wide");
  return true;
}

bool ScriptedEngine::startUtterance() {
  open_ = true;
  ++utterances_;
  words_.clear();
  loudFrames_ = 0;
  loudest_ = -1000;
  // Starting at the full hangover makes inSpeech() false until the first voiced frame.
  quietFrames_ = kHangoverFrames;
  sum_ = 0;
  filled_ = 0;
  calls.push_back("start");
  return true;
}

bool ScriptedEngine::process(const std::int16_t* samples, std::size_t count) {
  if (!open_) return false;
  // Zero means never; 2 takes effect in the second utterance and stays in effect for later ones.
  const auto from = [this](int utterance) { return utterance > 0 && utterances_ >= utterance; };
  if (from(failsFromUtterance)) return false;
  const bool deaf = from(deafFromUtterance);
  for (std::size_t i = 0; i < count; ++i) {
    sum_ += static_cast<double>(samples[i]) * samples[i];
    if (++filled_ < kFrame) continue;
    // A deaf decoder sees zero energy, so it reports neither words nor speech, yet its audio still
    // costs time below.
    frame(deaf ? 0 : sum_ / kFrame);
    sum_ = 0;
    filled_ = 0;
  }
  const double secs = static_cast<double>(count) / kSphinxSampleRate;
  (narrow_ ? narrowSecs : wideSecs) += secs;
  const bool busy = busyFromSecs >= 0 && clock_.nowSecs() >= busyFromSecs;
  // Whether the core is busy is decided once, at the start of the call. With the defaults, one
  // second of audio costs 0.2 s on the wide search and 0.2 * 0.4 = 0.08 s on the narrow one.
  const double cost =
      secs * (busy ? busySecsPerAudioSec : secsPerAudioSec) * (narrow_ ? narrowShare : 1.0);
  clock_.advance(cost, cost * cpuShare);
  return true;
}

void ScriptedEngine::frame(double meanSquare) {
  const double level =
      digitalSilence(meanSquare) ? -std::numeric_limits<double>::infinity() : dbfs(meanSquare);
  if (level < kVoiceDbfs) {
    ++quietFrames_;
    return;
  }
  quietFrames_ = 0;
  loudest_ = std::max(loudest_, level);
  // Quiet frames do not reset this count, so 25 voiced frames make a word even when pauses lie
  // between them.
  if (++loudFrames_ % kFramesPerWord != 0) return;
  words_.push_back((loudest_ >= kLoudDbfs ? "w" : "n") + std::to_string(words_.size() + 1));
  loudest_ = -1000;
}

std::string ScriptedEngine::text() const {
  std::string out;
  for (const std::string& word : words_) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Leaves words_ in place, so hypothesis() still gives the final text until the next
// startUtterance().
bool ScriptedEngine::endUtterance() {
  if (!open_) return false;
  open_ = false;
  calls.push_back("end: " + text());
  return true;
}

std::unique_ptr<SphinxFeatures> ScriptedEngine::copyFrontEnd() {
  if (!features) return nullptr;
  return std::make_unique<ScriptedFeatures>();
}

void ScriptedEngine::setNormalisation(const std::vector<double>&, std::size_t frames) {
  calls.push_back("normalise " + std::to_string(frames));
}

void ScriptedInput::play(const std::vector<std::int16_t>& samples, std::size_t bufferSamples,
                         bool ends) {
  // Audio played later is queued behind the earlier end and the last arrival, so arrival times
  // stay in order, as due() needs.
  double at = std::max(clock_.nowSecs(), endAt_ < 0 ? 0.0 : endAt_);
  if (!arrivals_.empty()) at = std::max(at, arrivals_.back().at);
  for (std::size_t from = 0; from < samples.size(); from += bufferSamples) {
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->format = {kSphinxSampleRate, 1};
    const std::size_t to = std::min(samples.size(), from + bufferSamples);
    buffer->samples.assign(samples.begin() + from, samples.begin() + to);
    // A buffer arrives when its last sample would have been captured: 5000 samples in buffers of
    // 4096 arrive 0.256 s and 0.3125 s after the start.
    at += static_cast<double>(to - from) / kSphinxSampleRate;
    arrivals_.push_back({at, std::move(buffer)});
  }
  endAt_ = ends ? at : -1;
}

SphinxInput::Batch ScriptedInput::due() {
  Batch batch;
  const double now = clock_.nowSecs();
  // A cancel wins over buffers that are also due, and empties the queue.
  batch.abandoned = cancelAt_ >= 0 && now >= cancelAt_;
  if (batch.abandoned) {
    arrivals_.clear();
    return batch;
  }
  while (!arrivals_.empty() && arrivals_.front().at <= now) {
    batch.buffers.push_back(std::move(arrivals_.front().buffer));
    arrivals_.pop_front();
  }
  // The end has the arrival time of the last buffer, so both can come in one batch.
  batch.ended = endAt_ >= 0 && arrivals_.empty() && now >= endAt_;
  batch.lost = batch.ended && lostAt_ >= 0;
  return batch;
}

SphinxInput::Batch ScriptedInput::take() {
  Batch batch = due();
  if (!batch.buffers.empty() || batch.ended || batch.abandoned) return batch;
  double next = arrivals_.empty() ? endAt_ : arrivals_.front().at;
  // Wakes at the cancel if that comes first, or if nothing else is scheduled.
  if (cancelAt_ >= 0 && (next < 0 || cancelAt_ < next)) next = cancelAt_;
  if (next < 0) {  // a script that never ends ends here, rather than waiting for ever
    batch.ended = true;
    return batch;
  }
  // Waiting takes wall time but no CPU time.
  clock_.advance(std::max(0.0, next - clock_.nowSecs()), 0);
  return due();
}

SphinxInput::Batch ScriptedInput::poll() { return due(); }

}  // namespace harkline::scripted
