#include "harkline/platform/linux/recognizer/pocketsphinx/catch_up.h"

#include <gtest/gtest.h>

#include <vector>

#include "harkline/platform/linux/recognizer/cpu_share.h"

namespace harkline {
namespace {

// What decoding is told before each buffer, and whether it then counts as behind.
struct Step {
  double waitingSecs;
  double pace;
  bool narrow;
  bool behind;
};

struct CatchUpCase {
  const char* name;
  std::vector<Step> steps;
};

class CatchUpRule : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(CatchUpRule, FallsBehindAndCatchesUpAsItShould) {
  CatchUp catchUp;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    catchUp.update(step.waitingSecs, step.pace, step.narrow);
    EXPECT_EQ(catchUp.behind(), step.behind) << "step " << i++;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatchUpRule,
    ::testing::Values(
        // A little waiting at a good pace, as the end of a segment leaves on an idle machine.
        CatchUpCase{"idle", {{0.5, 0.3, false, false}, {0, 0.3, false, false}}},
        // Waiting while decoding runs slower than slowPace: behind until nothing waits.
        CatchUpCase{"slow",
                    {{0.3, 0.7, false, true}, {0.1, 0.2, true, true}, {0, 0.2, true, false}}},
        // Far behind whatever the pace.
        CatchUpCase{"far", {{3.5, 0.1, false, true}}},
        // Caught up on the narrow search only when it runs fast enough for the own one to keep
        // up.
        CatchUpCase{"narrowTooSlow",
                    {{0.3, 0.7, false, true}, {0, 0.35, true, true}, {0, 0.25, true, false}}}),
    [](const ::testing::TestParamInfo<CatchUpCase>& info) { return std::string(info.param.name); });

TEST(DecodingPace, FollowsTheWallTimeAndTheShareOfACore) {
  DecodingPace pace;
  CpuShare share(CatchUpOptions{}.shareKeep);
  EXPECT_EQ(share.share(), 1.0);
  // Half a second of audio in a quarter second of wall time, at half a core.
  for (int i = 0; i < 40; ++i) {
    pace.add(kSampleRate / 2, 0.25, i % 2 == 0);
    share.add(0.25, 0.125);
  }
  EXPECT_NEAR(pace.pace(), 0.5, 1e-3);
  EXPECT_NEAR(pace.speechPace(), 0.5, 1e-3);
  EXPECT_NEAR(share.share(), 0.5, 1e-3);
  // Speech decoded dearer than the quiet between: the speech pace follows it alone.
  for (int i = 0; i < 40; ++i) pace.add(kSampleRate / 2, i % 2 == 0 ? 0.4 : 0.1, i % 2 == 0);
  EXPECT_NEAR(pace.speechPace(), 0.8, 1e-3);
}

}  // namespace
}  // namespace harkline
