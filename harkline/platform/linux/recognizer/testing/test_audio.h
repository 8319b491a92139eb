#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_TEST_AUDIO_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_TEST_AUDIO_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "harkline/platform/audio.h"
#include "harkline/platform/linux/recognizer/options.h"
#include "harkline/platform/speech.h"

namespace harkline::testaudio {

// Audio for the decoder's tests. The decoder's voice activity rule takes loud noise that swells
// and fades like syllables (so that it is not learnt as the noise floor) for speech, and faint
// steady noise for a pause: no words are needed to see where segments are cut.
inline std::vector<std::int16_t> sound(double seconds, int level, bool syllables, unsigned seed) {
  std::minstd_rand rng(seed);
  std::uniform_real_distribution<double> spread(-1, 1);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double swell = syllables ? 0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 2.5 * t)) : 1.0;
    samples[i] = static_cast<std::int16_t>(level * swell * spread(rng));
  }
  return samples;
}
// The same swelling sound voiced: harmonics of a 110 to 150 Hz pitch (by `seed`), which the energy
// test hears as speech-like whatever its length.
inline std::vector<std::int16_t> voiced(double seconds, int level, unsigned seed) {
  std::minstd_rand rng(seed);
  const double pitch = std::uniform_real_distribution<double>(110, 150)(rng);
  std::vector<double> phases(20);
  for (double& phase : phases) phase = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    double wave = 0;
    for (std::size_t h = 1; h <= phases.size(); ++h) {
      wave += std::sin(2 * M_PI * pitch * static_cast<double>(h) * t + phases[h - 1]) /
              static_cast<double>(h);
    }
    const double swell = 0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 2.5 * t));
    samples[i] = static_cast<std::int16_t>(std::clamp(level * swell * wave / 2, -32767.0, 32767.0));
  }
  return samples;
}
// A held vowel: harmonics of 120 Hz at one level, voiced but with no rise and fall of syllables.
inline std::vector<std::int16_t> vowel(double seconds, int level) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    double wave = 0;
    for (int h = 1; h <= 20; ++h) wave += std::sin(2 * M_PI * 120 * h * t) / h;
    samples[i] = static_cast<std::int16_t>(std::clamp(level * wave / 2, -32767.0, 32767.0));
  }
  return samples;
}
// Exact digital silence, as a noise-gated microphone or a sink's monitor gives between sounds.
inline std::vector<std::int16_t> zeros(double seconds) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * kSampleRate), 0);
}
inline std::vector<std::int16_t> loud(double seconds) { return sound(seconds, 8000, true, 1); }
inline std::vector<std::int16_t> faint(double seconds) { return sound(seconds, 30, false, 2); }
inline std::vector<std::int16_t> steady(double seconds) { return sound(seconds, 8000, false, 3); }

inline std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts) {
  std::vector<std::int16_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Hiss at an RMS level in dBFS: white, or pink (about -3 dB an octave, by a sum of one-pole
// filters) whose slow swings are what a floor tracker must not take for speech.
inline std::vector<double> hiss(double seconds, bool pink, unsigned seed) {
  std::minstd_rand rng(seed);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> out(static_cast<std::size_t>(seconds * kSampleRate));
  double b0 = 0, b1 = 0, b2 = 0;
  for (double& x : out) {
    const double w = white(rng);
    if (!pink) {
      x = w;
      continue;
    }
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    x = b0 + b1 + b2 + w * 0.1848;
  }
  return out;
}

inline void scaleTo(std::vector<double>& signal, double rmsDb) {
  double sum = 0;
  for (double x : signal) sum += x * x;
  const double gain = 32768 * std::pow(10, rmsDb / 20) / std::sqrt(sum / signal.size());
  for (double& x : signal) x *= gain;
}

// Up to `count` samples of `signal` from `at` on, rounded and clipped to 16 bits.
inline std::vector<std::int16_t> pcm(const std::vector<double>& signal, std::size_t at = 0,
                                     std::size_t count = SIZE_MAX) {
  std::vector<std::int16_t> out;
  for (std::size_t i = at; i < signal.size() && i - at < count; ++i) {
    out.push_back(static_cast<std::int16_t>(std::clamp(std::lround(signal[i]), -32768L, 32767L)));
  }
  return out;
}

// `audio` (16 kHz mono) appended to `request` in 4096-frame buffers, as the capture delivers it.
inline void appendInBuffers(RecognitionRequest& request, const std::vector<std::int16_t>& audio) {
  for (std::size_t at = 0; at < audio.size(); at += 4096) {
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->format = {kSampleRate, 1};
    buffer->samples.assign(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 4096));
    request.append(std::move(buffer));
  }
}

}  // namespace harkline::testaudio

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_TEST_AUDIO_H_
