#include "harkline/platform/linux/recognizer/pocketsphinx/second_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace harkline {
namespace {

constexpr std::uint64_t kSecond = kSampleRate;

// Samples numbered by where they stand in the task's audio, so that what comes back says which
// audio it is.
std::vector<std::int16_t> numbered(std::uint64_t from, std::uint64_t count) {
  std::vector<std::int16_t> out;
  for (std::uint64_t i = 0; i < count; ++i)
    out.push_back(static_cast<std::int16_t>((from + i) % 30000));
  return out;
}

SecondPassOptions options(double budgetSecs = 2.0, double longestSecs = 30.0) {
  SecondPassOptions o;
  o.budgetSecs = budgetSecs;
  o.longestSecs = longestSecs;
  o.lookBehindSecs = 0.25;
  o.tailSecs = 0.25;
  return o;
}

TEST(SecondPass, GivesBackTheTaskAudioAroundTheSpeechAsLastDecoded) {
  SecondPass pass(options(), true);
  for (std::uint64_t at = 0; at < 3 * kSecond; at += 4000) pass.keep(at, numbered(at, 4000));
  // Audio decoded once more from 1 s on (a replay) replaces what was kept from there.
  std::vector<std::int16_t> again = numbered(kSecond, 2 * kSecond);
  for (std::int16_t& s : again) s = static_cast<std::int16_t>(-s);
  pass.keep(kSecond, again);

  const SecondPass::Stretch stretch = pass.stretch(kSecond / 2, 2 * kSecond);
  EXPECT_EQ(stretch.from, kSecond / 4);
  EXPECT_EQ(stretch.to, 2 * kSecond + kSecond / 4);
  const std::vector<std::int16_t> samples = pass.samples(stretch);
  ASSERT_EQ(samples.size(), stretch.to - stretch.from);
  EXPECT_EQ(samples.front(), numbered(kSecond / 4, 1)[0]);
  EXPECT_EQ(samples[kSecond - kSecond / 4], -numbered(kSecond, 1)[0]);
  EXPECT_EQ(samples.back(), -numbered(stretch.to - 1, 1)[0]);
}

TEST(SecondPass, StaysWithinTheAudioKept) {
  SecondPass pass(options(), true);
  pass.keep(0, numbered(0, kSecond));
  // Speech from the first sample, words to the end: nothing before 0, nothing after the end.
  const SecondPass::Stretch stretch = pass.stretch(0, kSecond);
  EXPECT_EQ(stretch.from, 0u);
  EXPECT_EQ(stretch.to, kSecond);
  EXPECT_TRUE(pass.fits(stretch, 1.0, 0.0));
}

TEST(SecondPass, FitsOnlyInTheBudgetAndOnlyOverAudioStillKept) {
  struct Case {
    const char* what;
    double budgetSecs, longestSecs, pace;
    bool fresh = true;
    bool fits = false;
    double spentSecs = 0.0;  // of the budget, since the end of audio
  };
  // Speech from 2.25 s, words to 4 s: 2.25 s to decode once more, of 6 s of audio.
  const Case cases[] = {
      {"fits", 2.0, 30, 0.5, true, true},
      {"too slow for the budget", 2.0, 30, 1.0},
      {"no time at all: behind the audio", 2.0, 30, 1.0 / 0.0},
      {"off", 0.0, 30, 0.01},
      {"its start no longer kept", 2.0, 3.0, 0.5},
      {"a warm decoder: never", 2.0, 30, 0.5, false},
      {"fits in what is left", 2.0, 30, 0.5, true, true, 0.8},
      {"too little left after the end of audio", 2.0, 30, 0.5, true, false, 0.9},
  };
  for (const Case& c : cases) {
    SecondPass pass(options(c.budgetSecs, c.longestSecs), c.fresh);
    for (std::uint64_t at = 0; at < 6 * kSecond; at += 4000) pass.keep(at, numbered(at, 4000));
    const SecondPass::Stretch stretch = pass.stretch(2 * kSecond + kSecond / 4, 4 * kSecond);
    EXPECT_EQ(pass.fits(stretch, c.pace, c.spentSecs), c.fits) << c.what;
    if (!c.fits && c.longestSecs < 6) {
      EXPECT_TRUE(pass.samples(stretch).empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace harkline
