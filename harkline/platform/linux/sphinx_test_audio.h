#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_TEST_AUDIO_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_TEST_AUDIO_H_

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "harkline/platform/linux/sphinx_recognizer.h"

namespace harkline::testaudio {

// Audio for the decoder's tests. The decoder's voice activity rule takes loud noise that swells
// and fades like syllables (so that it is not learnt as the noise floor) for speech, and faint
// steady noise for a pause: no words are needed to see where segments are cut.
inline std::vector<std::int16_t> sound(double seconds, int level, bool syllables, unsigned seed) {
  std::minstd_rand rng(seed);
  std::uniform_real_distribution<double> spread(-1, 1);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSphinxSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSphinxSampleRate;
    const double swell = syllables ? 0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 2.5 * t)) : 1.0;
    samples[i] = static_cast<std::int16_t>(level * swell * spread(rng));
  }
  return samples;
}
inline std::vector<std::int16_t> loud(double seconds) { return sound(seconds, 8000, true, 1); }
inline std::vector<std::int16_t> faint(double seconds) { return sound(seconds, 30, false, 2); }
inline std::vector<std::int16_t> steady(double seconds) { return sound(seconds, 8000, false, 3); }

inline std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts) {
  std::vector<std::int16_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace harkline::testaudio

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_TEST_AUDIO_H_
