#include "harkline/platform/linux/sphinx_passes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/sphinx_front_end.h"
#include "harkline/platform/linux/sphinx_test_audio.h"

namespace harkline {
namespace {

constexpr std::size_t kBuffer = 4096;

using testaudio::faint;
using testaudio::joined;
using testaudio::loud;
using testaudio::steady;

class Passes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ps_ = loadSphinxDecoder({}, true); }
  static void TearDownTestSuite() { ps_free(ps_); }

  // Decodes `audio` as one task's utterance in engine-sized buffers, each with `queuedSecs` of
  // audio said to wait behind it; true when the task ended with a final text.
  bool decode(SphinxPasses& passes, const std::vector<std::int16_t>& audio, double queuedSecs = 0) {
    return passes.begin() && feed(passes, audio, queuedSecs) && passes.end().has_value();
  }
  // Decodes `audio` into the open utterance; false when the decoder failed.
  bool feed(SphinxPasses& passes, const std::vector<std::int16_t>& audio, double queuedSecs = 0) {
    for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
      std::vector<std::int16_t> buffer(audio.begin() + at,
                                       audio.begin() + std::min(audio.size(), at + kBuffer));
      if (!passes.decode(buffer, queuedSecs)) return false;
    }
    return true;
  }

  static ps_decoder_t* ps_;
};
ps_decoder_t* Passes::ps_ = nullptr;

TEST_F(Passes, ASegmentEndsAtEachPauseAfterSound) {
  SphinxOptions options;
  options.shortestSegmentSecs = 0;
  SphinxPasses passes(ps_, options);
  // Three stretches of sound, each followed by a pause the decoder hears: three cuts, and the
  // last segment holds only the final pause.
  const auto audio =
      joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  ASSERT_TRUE(decode(passes, audio));
  EXPECT_EQ(passes.segments(), 4);
  EXPECT_EQ(passes.narrowSegments(), 0);

  // The next task starts with a fresh count.
  ASSERT_TRUE(decode(passes, audio));
  EXPECT_EQ(passes.segments(), 4);
}

TEST_F(Passes, APauseEndsOnlyASegmentThatIsLongEnough) {
  SphinxOptions options;
  options.shortestSegmentSecs = 4;
  options.secondPassBudgetSecs = 0;  // a fresh decoder's second pass would want the first cut
  SphinxPasses passes(ps_, options);
  // The audio that gives four segments when every pause cuts: the first pause comes after less
  // than 4 s and cuts nothing, a later one does.
  ASSERT_TRUE(decode(passes, joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2),
                                     loud(1.5), faint(1.2)})));
  EXPECT_GE(passes.segments(), 2);
  EXPECT_LT(passes.segments(), 4);
}

// A restart drops the words of the segments so far, finished or not, and the utterance goes on
// as if it began there.
TEST_F(Passes, RestartDropsWhatWasDecodedSoFar) {
  SphinxOptions options;
  options.shortestSegmentSecs = 0;
  SphinxPasses passes(ps_, options);
  ASSERT_TRUE(passes.begin());
  ASSERT_TRUE(feed(passes, joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2)})));
  ASSERT_GE(passes.segments(), 2);
  ASSERT_NE(passes.hypothesis(), "");
  EXPECT_FALSE(passes.inSpeech());
  ASSERT_TRUE(passes.restart());
  EXPECT_EQ(passes.hypothesis(), "");
  EXPECT_EQ(passes.segments(), 1);
  ASSERT_TRUE(feed(passes, faint(1.0)));
  EXPECT_EQ(passes.end(), std::optional<std::string>(""));
}

TEST_F(Passes, WithoutPauseCutsOneSegment) {
  SphinxOptions options;
  options.segmentAtPauses = false;
  options.longestSegmentSecs = 0;
  SphinxPasses passes(ps_, options);
  ASSERT_TRUE(decode(passes, joined({loud(1.5), faint(1.2), loud(1.5), faint(1.2)})));
  EXPECT_EQ(passes.segments(), 1);
}

TEST_F(Passes, SoundWithoutPauseIsCutAtTheLongestSegment) {
  SphinxOptions options;
  options.longestSegmentSecs = 4;
  SphinxPasses passes(ps_, options);
  // 13 s without a pause: cut at the latest every 4 s.
  ASSERT_TRUE(decode(passes, loud(13)));
  EXPECT_GE(passes.segments(), 4);
}

TEST_F(Passes, FallingFarBehindSwitchesToTheNarrowSearchUntilCaughtUp) {
  SphinxOptions options;
  options.shortestSegmentSecs = 0;
  SphinxPasses passes(ps_, options);
  const auto audio = joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  ASSERT_TRUE(decode(passes, audio, 4.0));
  EXPECT_EQ(passes.narrowSegments(), passes.segments() - 1);  // all but the one it began with
  // Caught up: the segment the next task begins with may still have the narrow search, the later
  // ones have the wide search again.
  ASSERT_TRUE(decode(passes, audio, 0.0));
  EXPECT_LE(passes.narrowSegments(), 1);
  EXPECT_LT(passes.narrowSegments(), passes.segments());

  options.narrowWhenBehind = false;
  SphinxPasses wideOnly(ps_, options);
  ASSERT_TRUE(decode(wideOnly, audio, 4.0));
  EXPECT_EQ(wideOnly.narrowSegments(), 0);
}

// Speech without a quiet moment, as in loud hiss, and then far behind: the narrow search takes
// over inside it, without waiting for a pause.
TEST_F(Passes, FallingFarBehindInSpeechWithoutPausesSwitchesInsideIt) {
  SphinxOptions options;
  options.shortestSegmentSecs = 0;
  options.longestSegmentSecs = 0;
  SphinxPasses passes(ps_, options);
  ASSERT_TRUE(passes.begin());
  ASSERT_TRUE(feed(passes, loud(2.0)));
  ASSERT_TRUE(feed(passes, loud(3.0), 4.0));
  ASSERT_TRUE(passes.end().has_value());
  EXPECT_EQ(passes.segments(), 2);
  EXPECT_EQ(passes.narrowSegments(), 1);
}

TEST_F(Passes, ProvisionalSegmentsTakeTheNarrowSearch) {
  SphinxOptions options;
  options.shortestSegmentSecs = 0;
  const auto audio = joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  SphinxPasses passes(ps_, options);
  passes.setProvisional(true);
  ASSERT_TRUE(decode(passes, audio));
  EXPECT_GT(passes.segments(), 1);
  EXPECT_EQ(passes.narrowSegments(), passes.segments());
  // Over: the next segments have the decoder's own search again.
  passes.setProvisional(false);
  ASSERT_TRUE(decode(passes, audio));
  EXPECT_EQ(passes.narrowSegments(), 0);
}

struct JoinCase {
  const char* name;
  std::vector<std::string> finished;
  std::string current;
  std::string expected;
};

class PassesJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PassesJoin, JoinsSegmentTextsWithSingleSpaces) {
  EXPECT_EQ(joinedSegmentTexts(GetParam().finished, GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassesJoin,
    ::testing::Values(JoinCase{"none", {}, "", ""}, JoinCase{"onlyCurrent", {}, "a b", "a b"},
                      JoinCase{"finishedAndCurrent", {"a b", "c"}, "d", "a b c d"},
                      JoinCase{"emptySegmentsSkipped", {"", "a", " "}, "", "a"},
                      JoinCase{"emptyCurrent", {"a", "b"}, "", "a b"}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

struct QuietCase {
  const char* name;
  std::vector<std::int16_t> samples;
  std::size_t atLeast;
  std::size_t atMost;
  bool quiet;
};

class PassesQuietest : public ::testing::TestWithParam<QuietCase> {};

TEST_P(PassesQuietest, FindsTheQuietestMoment) {
  const QuietCase& c = GetParam();
  const QuietMoment moment = quietestMoment(c.samples.data(), c.samples.size());
  EXPECT_GE(moment.at, c.atLeast);
  EXPECT_LE(moment.at, c.atMost);
  EXPECT_EQ(moment.quiet, c.quiet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassesQuietest,
    ::testing::Values(
        // A dip between two loud stretches: cut inside it.
        QuietCase{"dip", joined({steady(0.1), faint(0.04), steady(0.1)}), 1600, 2240, true},
        // Evenly loud: a cut is possible anywhere, but it is not a quiet moment.
        QuietCase{"even", steady(0.25), 0, 4000, false},
        // Shorter than one window: the end.
        QuietCase{"short", steady(0.01), 160, 160, false}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harkline
