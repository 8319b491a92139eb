#include "harkline/platform/linux/recognizer/speech_detector.h"

#include <algorithm>
#include <cmath>

#include "harkline/platform/linux/recognizer/levels.h"

namespace harkline {

SpeechDetector::SpeechDetector(const SpeechDetectorOptions& options, VoiceModel* voice)
    : options_(options), own_(!options.waitsForSpeech), passed_(!options.waitsForSpeech) {
  if (voice != nullptr && options.asksVoiceModel && options.waitsForSpeech) {
    voice_ = voice;
    voice_->reset();
  }
}

void SpeechDetector::push(const std::vector<std::int16_t>& samples) {
  for (std::int16_t sample : samples) {
    ++samples_;
    if (voice_ != nullptr) {
      window_[windowed_] = static_cast<float>(sample) / 32768.0f;
      if (++windowed_ == VoiceModel::kWindow) {
        windowed_ = 0;
        hear();
      }
    }
    sum_ += static_cast<double>(sample) * sample;
    if (++filled_ == kWindow) {
      count(sum_ / kWindow);
      sum_ = 0;
      filled_ = 0;
    }
    frame_[framed_] = sample;
    if (++framed_ < static_cast<int>(frame_.size())) continue;
    listen();
    std::copy(frame_.end() - kLongestPeriod - 1, frame_.end(), frame_.begin());
    framed_ = kLongestPeriod + 1;
  }
}

int SpeechDetector::binOf(double meanSquare) {
  if (digitalSilence(meanSquare)) return 0;
  const double db = dbfs(meanSquare);
  return std::clamp(static_cast<int>(std::lround((db - kLowestDb) * kBinsPerDb)), 0, kBins - 1);
}

void SpeechDetector::count(double meanSquare) {
  if (!options_.silenceIsFloor && digitalSilence(meanSquare)) return;
  const int bin = binOf(meanSquare);
  ++bins_[bin];
  ++windows_;
  findPeak(bin);
  const std::uint32_t rank = windows_ / 10;  // windows below the 10th percentile
  std::uint32_t seen = 0;
  int floor = 0;
  while (seen + bins_[floor] <= rank) seen += bins_[floor++];
  floor_ = floor;
  judge();
}

void SpeechDetector::findPeak(int newest) {
  // recent_ holds the windows before the newest; the task may not have had that many yet.
  const int fall = static_cast<int>(options_.fallDb * kBinsPerDb);
  const int size = static_cast<int>(recent_.size());
  const int first = std::max(0, size - static_cast<int>(windows_ - 1));
  for (int at = std::max(first, kNear); at < size; ++at) {
    const int peak = recent_[at];
    const bool louder = peak > peak_;
    const bool speech = own_ && peak - floor_ >= options_.nearDb * kBinsPerDb;
    if ((!louder && !speech) || peak - newest < fall) continue;
    for (int before = std::max(first, at - kNear); before < at; ++before) {
      if (peak - recent_[before] >= fall) {
        // The newest window is not in recent_ yet: the peak ended this many windows ago.
        const std::uint64_t ago = static_cast<std::uint64_t>(size - at) * kWindow;
        if (louder) {
          peak_ = peak;
          peakAt_ = samples_ - std::min(samples_, ago + kWindow);
        }
        if (speech) speechAt_ = std::max(speechAt_, samples_ - std::min(samples_, ago));
        break;
      }
    }
  }
  std::copy(recent_.begin() + 1, recent_.end(), recent_.begin());
  recent_.back() = newest;
}

void SpeechDetector::listen() {
  double meanSquare = 0;
  for (int i = 1; i <= kFrame; ++i) meanSquare += frame_[i] * frame_[i];
  const int bin = binOf(meanSquare / kFrame);
  bool wanted = true;
  if (own_) {
    wanted = bin - floor_ >= options_.nearDb * kBinsPerDb;
  } else {
    // Past the task's first seconds only a frame over the floor could pass; before that
    // the floor may still drop, as when a task starts in the middle of a word.
    wanted = bin > voicedLoudest_ &&
             (windows_ < kYoungWindows || bin - floor_ >= options_.marginDb * kBinsPerDb);
  }
  // Until the task has had a voiced frame at any level, the voice model's looser rule holds.
  const bool counting = voice_ != nullptr && !anyVoiced_ && !digitalSilence(meanSquare / kFrame);
  if (!wanted && !counting) return;
  std::array<float, kFrame + kLongestPeriod> emphasised;
  for (std::size_t i = 0; i < emphasised.size(); ++i) {
    emphasised[i] = static_cast<float>(frame_[i + 1] - options_.preEmphasis * frame_[i]);
  }
  if (!voiced(emphasised.data())) return;
  anyVoiced_ = true;
  if (!wanted) return;
  if (own_) {
    speechAt_ = samples_;
    return;
  }
  voicedLoudest_ = bin;
  voicedAt_ = samples_ - std::min<std::uint64_t>(samples_, kFrame + kLongestPeriod);
  judge();
}

bool SpeechDetector::voiced(const float* x) const {
  double energy = 0;
  for (int i = 0; i < kFrame; ++i) energy += x[i] * x[i];
  if (energy <= 0) return false;
  // The energy of the frame shifted by each lag, kept as the lag grows.
  double shifted = energy;
  double lowest = 1;
  for (int lag = 1; lag <= kLongestPeriod; ++lag) {
    shifted += static_cast<double>(x[lag + kFrame - 1]) * x[lag + kFrame - 1] -
               static_cast<double>(x[lag - 1]) * x[lag - 1];
    // Four sums, so that the products need not wait for each other.
    float sums[4] = {0, 0, 0, 0};
    for (int i = 0; i < kFrame; i += 4) {
      for (int k = 0; k < 4; ++k) sums[k] += x[i + k] * x[i + k + lag];
    }
    const double product = static_cast<double>(sums[0]) + sums[1] + sums[2] + sums[3];
    const double correlation = shifted > 0 ? product / std::sqrt(energy * shifted) : 0;
    lowest = std::min(lowest, correlation);
    // Noise's correlation only falls as the lag grows; a pitch period's climbs back after a
    // dip, as far as the correlation itself and twice as far as the dip.
    if (lag >= kShortestPeriod &&
        std::min(correlation, 2 * (correlation - lowest)) >= options_.voicedCorrelation) {
      return true;
    }
  }
  return false;
}

void SpeechDetector::judge() {
  if (own_ || floor_ < 0) return;
  const int margin = static_cast<int>(options_.marginDb * kBinsPerDb);
  const bool peak = peak_ - floor_ >= margin;
  const bool voiced = voicedLoudest_ - floor_ >= margin;
  own_ = peak || voiced;
  if (!own_) return;
  speechAt_ = samples_;
  ownOnset_ = peak && voiced ? std::min(peakAt_, voicedAt_) : peak ? peakAt_ : voicedAt_;
  decide();
}

void SpeechDetector::hear() {
  const float p = voice_->hear(window_);
  if (p < 0) {
    voice_ = nullptr;
    decide();
    return;
  }
  const std::uint64_t run = static_cast<std::uint64_t>(options_.voiceWindows) * VoiceModel::kWindow;
  if (p >= options_.voiceProbability) ++voiceWindows_;
  voiceRun_ = p >= options_.voiceProbability ? voiceRun_ + 1 : 0;
  unvoicedRun_ = p >= options_.unvoicedProbability ? unvoicedRun_ + 1 : 0;
  if (!heardVoice_ && voiceRun_ >= options_.voiceWindows) {
    heardVoice_ = true;
    voiceAt_ = samples_ - std::min(samples_, run);
  }
  if (!heardUnvoiced_ && unvoicedRun_ >= options_.voiceWindows) {
    heardUnvoiced_ = true;
    unvoicedAt_ = samples_ - std::min(samples_, run);
  }
  decide();
}

void SpeechDetector::decide() {
  if (passed_ || !own_) return;
  std::uint64_t onset = ownOnset_;
  if (voice_ != nullptr) {
    if (!(anyVoiced_ ? heardVoice_ : heardUnvoiced_)) return;
    const std::uint64_t heardAt = anyVoiced_ ? voiceAt_ : unvoicedAt_;
    const auto slack = static_cast<std::uint64_t>(options_.voiceOnsetSlackSecs * kSampleRate);
    if (heardAt > onset + slack) onset = heardAt - slack;
  }
  passed_ = true;
  onset_ = onset;
  speechAt_ = samples_;
}

double SpeechDetector::voiceSecs() const {
  if (voice_ == nullptr || !anyVoiced_) return -1;
  return static_cast<double>(voiceWindows_ * VoiceModel::kWindow) / kSampleRate;
}

double SpeechDetector::secsSinceSpeech() const {
  return static_cast<double>(samples_ - (passed_ ? speechAt_ : 0)) / kSampleRate;
}

}  // namespace harkline
