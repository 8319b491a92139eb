#include "harkline/platform/linux/recognizer/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using testaudio::hiss;
using testaudio::pcm;
using testaudio::scaleTo;

constexpr int kRate = kSampleRate;

struct Output {
  std::vector<std::int16_t> out;
  std::vector<bool> active;  // after each buffer
};

// Feeds `in` in the sizes a 48 kHz capture's buffers have after conversion, then flushes.
// PocketSphinx's thresholds, the ones the suppressor was tuned with.
Output suppress(const std::vector<std::int16_t>& in,
                double suppressDb = SphinxOptions{}.suppressor.suppressDb) {
  SuppressorOptions options = SphinxOptions{}.suppressor;
  options.suppressDb = suppressDb;
  NoiseSuppressor suppressor(options);
  Output run;
  for (std::size_t at = 0; at < in.size(); at += 1365) {
    const std::vector<std::int16_t> buffer(in.begin() + at,
                                           in.begin() + std::min(in.size(), at + 1365));
    const std::vector<std::int16_t>& out = suppressor.push(buffer);
    run.out.insert(run.out.end(), out.begin(), out.end());
    run.active.push_back(suppressor.active());
  }
  const std::vector<std::int16_t>& rest = suppressor.flush();
  run.out.insert(run.out.end(), rest.begin(), rest.end());
  return run;
}

double rmsDb(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10 * std::log10(sum / (to - from) / (32768.0 * 32768.0));
}

std::vector<double> hissAt(double seconds, bool pink, double db, unsigned seed) {
  std::vector<double> out = hiss(seconds, pink, seed);
  scaleTo(out, db);
  return out;
}

// Quieter hiss passes untouched, sample for sample; hiss as loud as -30 dBFS is lowered within
// half a second, and no sample is lost or added either way.
TEST(NoiseSuppressor, ActsOnlyOnLoudHiss) {
  struct Case {
    const char* name;
    bool pink;
    double db;
    bool lowered;
  };
  const Case cases[] = {
      {"white -50", false, -50, false}, {"pink -50", true, -50, false},
      {"white -40", false, -40, false}, {"pink -40", true, -40, false},
      {"white -30", false, -30, true},  {"pink -30", true, -30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> in = pcm(hissAt(4, c.pink, c.db, 5));
    const Output run = suppress(in);
    ASSERT_EQ(run.out.size(), in.size());
    if (!c.lowered) {
      EXPECT_EQ(run.out, in);
      continue;
    }
    EXPECT_TRUE(run.active[5]);  // 0.43 s
    EXPECT_LT(rmsDb(run.out, 2 * kRate, 4 * kRate), rmsDb(in, 2 * kRate, 4 * kRate) - 6);
  }
}

// What rises over the hiss keeps its place in time: a tone burst in -30 dBFS hiss comes out where
// it went in, and almost as loud.
TEST(NoiseSuppressor, KeepsSoundOverHissInPlace) {
  std::vector<double> audio = hissAt(3, false, -30, 9);
  const std::size_t from = 2 * kRate;
  const std::size_t to = from + kRate / 2;
  for (std::size_t i = from; i < to; ++i) audio[i] += 6000 * std::sin(2 * M_PI * 440.0 * i / kRate);
  const std::vector<std::int16_t> in = pcm(audio);
  const Output run = suppress(in);
  ASSERT_EQ(run.out.size(), in.size());
  auto correlation = [&](int lag) {
    double sum = 0;
    for (std::size_t i = from + 400; i < to - 400; ++i) {
      sum += static_cast<double>(in[i]) * run.out[i + lag];
    }
    return sum;
  };
  for (int lag : {-160, -80, -20, -5, 5, 20, 80, 160}) {
    SCOPED_TRACE(lag);
    EXPECT_GT(correlation(0), correlation(lag));
  }
  EXPECT_GT(rmsDb(run.out, from + 800, to - 800), rmsDb(in, from + 800, to - 800) - 3);
}

// Speech over faint hiss never turns suppression on: neither sound that swells and fades as
// syllables do, nor a long vowel held perfectly level, which is steady but far above the room's
// floor. Once the room turns quiet again it turns off, and the input passes as it is from then
// on.
TEST(NoiseSuppressor, SpeechIsNoNoiseAndAQuietRoomTurnsItOff) {
  std::vector<double> speech = hissAt(6, false, -50, 3);
  std::vector<double> voice = hissAt(6, false, -20, 4);
  for (std::size_t i = kRate / 2; i < voice.size(); ++i) {
    const bool held = i >= 2 * kRate && i < 2 * kRate + 4 * kRate / 10;
    speech[i] += held ? 8000 * std::sin(2 * M_PI * 220.0 * i / kRate)
                      : voice[i] * std::fabs(std::sin(M_PI * 3.0 * i / kRate));
  }
  const Output loudSpeech = suppress(pcm(speech));
  for (bool on : loudSpeech.active) EXPECT_FALSE(on);

  std::vector<double> audio = hissAt(2, true, -30, 6);
  const std::vector<double> quieter = hissAt(3, true, -50, 7);
  audio.insert(audio.end(), quieter.begin(), quieter.end());
  const std::vector<std::int16_t> in = pcm(audio);
  const Output run = suppress(in);
  ASSERT_EQ(run.out.size(), in.size());
  EXPECT_TRUE(run.active[20]);  // 1.7 s
  EXPECT_FALSE(run.active.back());
  EXPECT_TRUE(std::equal(in.begin() + 3 * kRate, in.end(), run.out.begin() + 3 * kRate));
}

// A room that becomes loud (a fan starts) is heard as noise within one and a half seconds,
// although its quieter past is still the floor.
TEST(NoiseSuppressor, ALouderRoomTurnsItOn) {
  std::vector<double> audio = hissAt(2, false, -50, 10);
  const std::vector<double> louder = hissAt(2, true, -30, 11);
  audio.insert(audio.end(), louder.begin(), louder.end());
  const Output run = suppress(pcm(audio));
  EXPECT_FALSE(run.active[22]);  // 1.9 s
  EXPECT_TRUE(run.active[40]);   // 3.4 s
}

// Turned off, it passes even loud hiss unchanged; digital silence is no room noise either.
TEST(NoiseSuppressor, OffAndSilenceLeaveInputAsItIs) {
  const std::vector<std::int16_t> loud = pcm(hissAt(3, false, -30, 8));
  EXPECT_EQ(suppress(loud, 0).out, loud);
  const std::vector<std::int16_t> silence(3 * kRate, 0);
  EXPECT_EQ(suppress(silence).out, silence);
}

}  // namespace
}  // namespace harkline
