/*
 * Checks the manual-clock loop by queueing work that records what ran and when, then advancing the
 * clock and comparing the record. No test waits on real time, so the expected times follow from
 * the deadlines alone.
 */
#include "harkline/platform/fake/fake_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

namespace harkline {
namespace {

TEST(FakeLoop, RunsByDeadlineThenPostingOrder) {
  FakeLoop loop;
  std::string order;
  loop.postAfter(0.5, [&] { order += "c"; });
  loop.postAfter(0.2, [&] { order += "a"; });
  loop.postAfter(0.5, [&] { order += "d"; });
  loop.post([&] { order += "0"; });
  loop.postAfter(0.2, [&] { order += "b"; });
  // Only the posted work, due at 0, lies within 0.19; the others wait for the next call.
  loop.advance(0.19);
  EXPECT_EQ(order, "0");
  loop.advance(1);
  EXPECT_EQ(order, "0abcd");
  EXPECT_EQ(loop.elapsed(), 1.19);
}

TEST(FakeLoop, WorkRunsAtItsOwnDeadline) {
  FakeLoop loop;
  std::vector<double> seen;
  loop.postAfter(1, [&] {
    seen.push_back(loop.elapsed());
    loop.postAfter(0.5, [&] { seen.push_back(loop.elapsed()); });
    // Due at the current time, 1, so it runs before the 0.5 s work queued ahead of it, which is
    // due at 1.5.
    loop.post([&] { seen.push_back(loop.elapsed()); });
  });
  loop.advance(5);
  EXPECT_EQ(seen, (std::vector<double>{1, 1, 1.5}));
}

TEST(FakeLoop, StopLeavesQueuedWorkUnrun) {
  FakeLoop loop;
  int ran = 0;
  loop.post([&] { loop.stop(); });
  // Due at 0 like the stop, but queued after it: advance() looks at the stop flag before each
  // piece.
  loop.post([&] { ++ran; });
  loop.postAfter(1, [&] { ++ran; });
  loop.advance(2);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(loop.stopped());
}

TEST(FakeLoop, InfiniteDelaysAreNeverDueAndMeaninglessOnesAtOnce) {
  FakeLoop loop;
  std::string order;
  loop.postAfter(std::numeric_limits<double>::quiet_NaN(), [&] { order += "nan"; });
  loop.postAfter(std::numeric_limits<double>::infinity(), [&] { order += "inf"; });
  loop.postAfter(-std::numeric_limits<double>::infinity(), [&] { order += "-inf"; });
  loop.postAfter(-3, [&] { order += "-3"; });
  // The three delays left all count as 0, so they run in posting order even though the clock does
  // not move.
  loop.advance(0);
  EXPECT_EQ(order, "nan-inf-3");
  loop.advance(1e12);
  EXPECT_EQ(order, "nan-inf-3");
}

TEST(FakeLoop, RepeatingTimerDropsMissedTicksAndKeepsPhase) {
  FakeLoop loop;
  std::vector<double> ticks;
  loop.repeatEvery(0.4, [&] { ticks.push_back(loop.elapsed()); });
  loop.advance(0.85);
  ASSERT_EQ(ticks.size(), 2u);
  loop.stall(1.0);  // busy from 0.85 to 1.85: ticks due at 1.2 and 1.6 are missed
  // Runs up to 2.25. The tick due at 1.2 runs late at 1.85, and its next deadline steps 1.6, 2.0;
  // the one after, 2.4, is out of reach.
  loop.advance(0.4);
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_DOUBLE_EQ(ticks[2], 1.85);  // one late tick
  EXPECT_NEAR(ticks[3], 2.0, 1e-9);  // then back on the 0.4 s grid
}

TEST(FakeLoop, PostFromAnotherThreadRunsOnTheTestThread) {
  FakeLoop loop;
  std::thread::id ranOn;
  // join() makes sure the work is queued before advance() looks.
  std::thread([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); }).join();
  loop.advance(0);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(FakeLoop, WallClockFollowsAndCanBeSet) {
  FakeLoop loop;
  EXPECT_EQ(loop.now(), FakeLoop::kWallStart);
  loop.advance(2);
  loop.shiftWallClock(-10);
  EXPECT_EQ(loop.now(), FakeLoop::kWallStart - 8);
}

}  // namespace
}  // namespace harkline
