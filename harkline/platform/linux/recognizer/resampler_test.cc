#include "harkline/platform/linux/recognizer/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace harkline {
namespace {

constexpr double kPi = 3.14159265358979323846;

// `seconds` of a sine at `hertz` and half of full scale, the same in every channel.
std::vector<std::int16_t> sine(double rate, std::uint32_t channels, double hertz, double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int16_t> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * kPi * hertz * i / rate)));
    for (std::uint32_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

AudioBuffer bufferOf(double rate, std::uint32_t channels, std::vector<std::int16_t> samples) {
  AudioBuffer buffer;
  buffer.format = {rate, channels};
  buffer.samples = std::move(samples);
  return buffer;
}

// The samples cut into buffers of `frames` frames, each pushed on its own, then the flush.
std::vector<std::int16_t> convertInBuffers(double rate, std::uint32_t channels,
                                           const std::vector<std::int16_t>& samples,
                                           std::size_t frames) {
  Resampler resampler(16000);
  std::vector<std::int16_t> out;
  const std::size_t step = frames * channels;
  for (std::size_t at = 0; at < samples.size(); at += step) {
    const std::size_t end = std::min(samples.size(), at + step);
    resampler.push(bufferOf(rate, channels,
                            {samples.begin() + static_cast<std::ptrdiff_t>(at),
                             samples.begin() + static_cast<std::ptrdiff_t>(end)}),
                   out);
  }
  resampler.flush(out);
  return out;
}

// Frequency from the upward zero crossings between the first and the last one, away from the
// filter's edges.
double frequencyOf(const std::vector<std::int16_t>& samples, double rate) {
  std::vector<double> crossings;
  for (std::size_t i = 1600; i + 1600 < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double fraction =
          static_cast<double>(-samples[i - 1]) / static_cast<double>(samples[i] - samples[i - 1]);
      crossings.push_back(static_cast<double>(i - 1) + fraction);
    }
  }
  if (crossings.size() < 2) return 0;
  return static_cast<double>(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

double peakOf(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (std::size_t i = 1600; i + 1600 < samples.size(); ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  }
  return peak;
}

TEST(Resampler, ConvertsToSixteenKilohertzMonoAtTheRightLengthAndPitch) {
  struct Case {
    double rate;
    std::uint32_t channels;
    double hertz;
  };
  const Case cases[] = {{48000, 1, 440},  {44100, 1, 440}, {48000, 2, 1000},
                        {44100, 2, 3000}, {22050, 1, 440}, {8000, 1, 440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.hertz) + " Hz sine");
    const std::vector<std::int16_t> out =
        convertInBuffers(c.rate, c.channels, sine(c.rate, c.channels, c.hertz, 2.0), 4096);
    EXPECT_NEAR(static_cast<double>(out.size()), 32000, 2);
    EXPECT_NEAR(frequencyOf(out, 16000), c.hertz, 0.5);
    EXPECT_NEAR(peakOf(out), 16384, 300);
  }
}

// Channels that differ are mixed to their mean: a sound in one channel alone comes out at half
// its level, and channels that cancel come out silent.
TEST(Resampler, MixesEveryChannelToTheirMean) {
  const std::vector<std::int16_t> tone = sine(48000, 1, 440, 1.0);
  struct Case {
    const char* name;
    int left;  // each channel: the tone times this
    int right;
    double peak;
  };
  const Case cases[] = {
      {"left only", 1, 0, 8192}, {"right only", 0, 1, 8192}, {"opposite", 1, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> stereo;
    for (std::int16_t value : tone) {
      stereo.push_back(static_cast<std::int16_t>(c.left * value));
      stereo.push_back(static_cast<std::int16_t>(c.right * value));
    }
    EXPECT_NEAR(peakOf(convertInBuffers(48000, 2, stereo, 4096)), c.peak, 200);
  }
}

TEST(Resampler, KeepsItsStateAcrossBuffers) {
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const std::vector<std::int16_t> audio = sine(rate, 1, 440, 3.0);
    const std::vector<std::int16_t> whole = convertInBuffers(rate, 1, audio, audio.size());
    EXPECT_EQ(convertInBuffers(rate, 1, audio, 4096), whole);
    EXPECT_EQ(convertInBuffers(rate, 1, audio, 1000), whole);
  }
}

TEST(Resampler, PassesSixteenKilohertzMonoThroughUnchanged) {
  const std::vector<std::int16_t> audio = sine(16000, 1, 440, 1.0);
  Resampler resampler(16000);
  std::vector<std::int16_t> out;
  resampler.push(bufferOf(16000, 1, audio), out);
  EXPECT_EQ(out, audio);
  resampler.flush(out);
  EXPECT_EQ(out, audio);
}

// Given a stream whose rate changes (another source after a reconnect), what the filter held of
// the old rate comes out first and the new rate is converted on its own.
TEST(Resampler, AFormatChangeFlushesTheOldOne) {
  Resampler resampler(16000);
  std::vector<std::int16_t> out;
  resampler.push(bufferOf(48000, 1, sine(48000, 1, 440, 1.0)), out);
  const std::size_t held = out.size();
  EXPECT_LT(held, 16000u);
  resampler.push(bufferOf(16000, 1, sine(16000, 1, 440, 1.0)), out);
  EXPECT_NEAR(static_cast<double>(out.size()), 32000, 2);
  resampler.push(bufferOf(44100, 1, sine(44100, 1, 440, 1.0)), out);
  resampler.flush(out);
  EXPECT_NEAR(static_cast<double>(out.size()), 48000, 3);
}

TEST(Resampler, BuffersWithoutAFormatAddNothing) {
  Resampler resampler(16000);
  std::vector<std::int16_t> out;
  resampler.push(bufferOf(0, 1, {1, 2, 3}), out);
  resampler.push(bufferOf(48000, 0, {1, 2, 3}), out);
  resampler.flush(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace harkline
