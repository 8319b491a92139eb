#include "harkline/platform/linux/recognizer/pocketsphinx/segmenter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/clock.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"
#include "harkline/platform/linux/recognizer/testing/scripted_decoder.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

constexpr std::size_t kBuffer = 4096;

using testaudio::faint;
using testaudio::joined;
using testaudio::loud;
using testaudio::steady;

// The search a task asks for: its own, or the narrow one (behind the audio, far enough to switch
// at once).
const Segmenter::Search kWide{};
const Segmenter::Search kNarrow{true, false, false};
const Segmenter::Search kBehind{true, true, true};

// The real decoder: the segments are cut where its own voice-activity detection hears pauses.
class Segments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { decoder_ = loadPocketsphinxDecoder({}).release(); }
  static void TearDownTestSuite() { delete decoder_; }

  Segmenter make(const SegmenterOptions& options) {
    return Segmenter(*decoder_, realClock(), options, {});
  }
  // Decodes `audio` as one task's utterance in decoder-sized buffers, each with `search` asked
  // for; true when the task ended with a final text.
  bool decode(Segmenter& cutter, const std::vector<std::int16_t>& audio,
              const Segmenter::Search& search = kWide) {
    return cutter.begin(search) && feed(cutter, audio, search) && cutter.end().has_value();
  }
  // Decodes `audio` into the open utterance; false when the decoder failed.
  bool feed(Segmenter& cutter, const std::vector<std::int16_t>& audio,
            const Segmenter::Search& search = kWide) {
    for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
      std::vector<std::int16_t> buffer(audio.begin() + at,
                                       audio.begin() + std::min(audio.size(), at + kBuffer));
      if (!cutter.push(buffer, search)) return false;
    }
    return true;
  }

  static SphinxDecoder* decoder_;
};
SphinxDecoder* Segments::decoder_ = nullptr;

TEST_F(Segments, ASegmentEndsAtEachPauseAfterSound) {
  SegmenterOptions options;
  options.shortestSecs = 0;
  Segmenter cutter = make(options);
  // Three stretches of sound, each followed by a pause the decoder hears: three cuts, and the
  // last segment holds only the final pause.
  const auto audio =
      joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  ASSERT_TRUE(decode(cutter, audio));
  EXPECT_EQ(cutter.segments(), 4);
  EXPECT_EQ(cutter.narrowSegments(), 0);

  // The next task starts with a fresh count.
  ASSERT_TRUE(decode(cutter, audio));
  EXPECT_EQ(cutter.segments(), 4);
}

TEST_F(Segments, APauseEndsOnlyASegmentThatIsLongEnough) {
  SegmenterOptions options;
  options.shortestSecs = 4;
  Segmenter cutter = make(options);
  // The audio that gives four segments when every pause cuts: the first pause comes after less
  // than 4 s and cuts nothing, a later one does.
  ASSERT_TRUE(decode(cutter, joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2),
                                     loud(1.5), faint(1.2)})));
  EXPECT_GE(cutter.segments(), 2);
  EXPECT_LT(cutter.segments(), 4);
}

// Where each segment ended decides what is left out as room and what can be decoded once more.
// The scripted decoder: two phrases, each its own segment (cut about 0.3 s after it).
TEST(SegmentsByTheirAudio, RoomAndDecodingAgainGoByWhereSegmentsEnded) {
  scripted::ManualClock clock;
  scripted::ScriptedDecoder decoder(clock);
  Segmenter cutter(decoder, clock, {}, {});
  const auto feedAll = [&cutter](const std::vector<std::int16_t>& audio) {
    for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
      if (!cutter.push({audio.begin() + at, audio.begin() + std::min(audio.size(), at + kBuffer)},
                       kWide)) {
        return false;
      }
    }
    return true;
  };
  const auto phrases = joined({faint(0.5), testaudio::voiced(1.0, 8000, 1), faint(1.0),
                               testaudio::voiced(1.0, 8000, 2), faint(1.0)});
  const auto at = [](double secs) { return static_cast<std::uint64_t>(secs * kSampleRate); };

  ASSERT_TRUE(cutter.begin(kWide) && feedAll(phrases));
  EXPECT_EQ(cutter.position(), phrases.size());
  EXPECT_EQ(cutter.hypothesis(), "w1 w2 w3 w4 w1 w2 w3 w4");
  // From inside the first phrase, its words would be lost; from the pause after it, nothing.
  EXPECT_FALSE(cutter.canDecodeAgainFrom(at(1.0)));
  EXPECT_TRUE(cutter.canDecodeAgainFrom(at(2.2)));
  ASSERT_TRUE(cutter.decodeAgainFrom(at(2.2), kWide));
  EXPECT_EQ(cutter.position(), at(2.2));
  EXPECT_EQ(cutter.hypothesis(), "w1 w2 w3 w4");
  // Decoded once more, the second phrase comes back once.
  ASSERT_TRUE(feedAll({phrases.begin() + static_cast<std::ptrdiff_t>(at(2.2)), phrases.end()}));
  EXPECT_EQ(cutter.hypothesis(), "w1 w2 w3 w4 w1 w2 w3 w4");

  // A segment that ended before an onset is left out; the one after it stays.
  cutter.leaveOutBefore(at(1.0));
  EXPECT_EQ(cutter.hypothesis(), "w1 w2 w3 w4 w1 w2 w3 w4");
  cutter.leaveOutBefore(at(2.2));
  EXPECT_EQ(cutter.end(), std::optional<std::string>("w1 w2 w3 w4"));
}

TEST_F(Segments, WithoutPauseCutsOneSegment) {
  SegmenterOptions options;
  options.atPauses = false;
  options.longestSecs = 0;
  Segmenter cutter = make(options);
  ASSERT_TRUE(decode(cutter, joined({loud(1.5), faint(1.2), loud(1.5), faint(1.2)})));
  EXPECT_EQ(cutter.segments(), 1);
}

TEST_F(Segments, SoundWithoutPauseIsCutAtTheLongestSegment) {
  SegmenterOptions options;
  options.longestSecs = 4;
  Segmenter cutter = make(options);
  // 13 s without a pause: cut at the latest every 4 s.
  ASSERT_TRUE(decode(cutter, loud(13)));
  EXPECT_GE(cutter.segments(), 4);
}

TEST_F(Segments, FallingBehindSwitchesToTheNarrowSearchUntilCaughtUp) {
  SegmenterOptions options;
  options.shortestSecs = 0;
  Segmenter cutter = make(options);
  const auto audio = joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  // The task began on the wide search and fell behind at once.
  ASSERT_TRUE(cutter.begin(kWide) && feed(cutter, audio, kBehind) && cutter.end());
  EXPECT_EQ(cutter.narrowSegments(), cutter.segments() - 1);  // all but the one it began with
  // Caught up: the wide search again from the next segment on.
  ASSERT_TRUE(decode(cutter, audio, kWide));
  EXPECT_EQ(cutter.narrowSegments(), 0);
}

// Speech without a quiet moment, as in loud hiss, and then far behind: the narrow search takes
// over inside it, without waiting for a pause.
TEST_F(Segments, FallingFarBehindInSpeechWithoutPausesSwitchesInsideIt) {
  SegmenterOptions options;
  options.shortestSecs = 0;
  options.longestSecs = 0;
  Segmenter cutter = make(options);
  ASSERT_TRUE(cutter.begin(kWide));
  ASSERT_TRUE(feed(cutter, loud(2.0)));
  ASSERT_TRUE(feed(cutter, loud(3.0), kBehind));
  ASSERT_TRUE(cutter.end().has_value());
  EXPECT_EQ(cutter.segments(), 2);
  EXPECT_EQ(cutter.narrowSegments(), 1);
}

// Asked for the narrow search without being behind (a fresh decoder's first speech): segments
// take it as they begin, and none is cut for it.
TEST_F(Segments, SegmentsThatBeginTakeTheSearchAskedFor) {
  SegmenterOptions options;
  options.shortestSecs = 0;
  const auto audio = joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5), faint(1.2)});
  Segmenter cutter = make(options);
  ASSERT_TRUE(decode(cutter, audio, kNarrow));
  EXPECT_GT(cutter.segments(), 1);
  EXPECT_EQ(cutter.narrowSegments(), cutter.segments());
  Segmenter again = make(options);
  ASSERT_TRUE(decode(again, audio, kWide));
  EXPECT_EQ(again.narrowSegments(), 0);
}

struct JoinCase {
  const char* name;
  std::vector<std::string> finished;
  std::string current;
  std::string expected;
};

class SegmentTexts : public ::testing::TestWithParam<JoinCase> {};

TEST_P(SegmentTexts, JoinsSegmentTextsWithSingleSpaces) {
  EXPECT_EQ(joinedSegmentTexts(GetParam().finished, GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentTexts,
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

class QuietMoments : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietMoments, FindsTheQuietestMoment) {
  const QuietCase& c = GetParam();
  const QuietMoment moment =
      quietestMoment(c.samples.data(), c.samples.size(), SegmenterOptions{}.quietRatio);
  EXPECT_GE(moment.at, c.atLeast);
  EXPECT_LE(moment.at, c.atMost);
  EXPECT_EQ(moment.quiet, c.quiet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietMoments,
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
