/*
 * Runs the Asio loop on the test's own thread, with work that records its order and a final piece
 * that stops the loop. Each test depends on that stop, since run() does not return merely because
 * the queue is empty.
 */
#include "harkline/platform/linux/asio_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

namespace harkline {
namespace {

// These run the real loop on real time with short delays; they check order and stop semantics,
// never how long anything took.

TEST(AsioLoop, DeadlineTiesRunInPostingOrderAfterImmediateWork) {
  AsioLoop loop;
  std::string order;
  loop.postAfter(0.02, [&] { order += "b"; });
  loop.postAfter(0.01, [&] { order += "a"; });
  loop.postAfter(0.02, [&] { order += "c"; });
  loop.post([&] { order += "0"; });
  loop.postAfter(0.03, [&] { loop.stop(); });
  // Queued after the stop with the same delay, so it sorts behind it; runDue() checks the flag
  // before taking the next entry.
  loop.postAfter(0.03, [&] { order += "never"; });
  loop.run();
  EXPECT_EQ(order, "0abc");
}

TEST(AsioLoop, PostFromOtherThreadsRunsOnTheLoopThread) {
  AsioLoop loop;
  std::thread::id ranOn;
  std::thread poster([&] {
    loop.post([&] {
      ranOn = std::this_thread::get_id();
      loop.stop();
    });
  });
  // Waits here even if the other thread has not posted yet, because the work guard holds the loop
  // open.
  loop.run();
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(AsioLoop, MeaninglessDelaysAreDueAtOnce) {
  AsioLoop loop;
  std::string order;
  loop.postAfter(std::numeric_limits<double>::quiet_NaN(), [&] { order += "nan"; });
  loop.postAfter(-std::numeric_limits<double>::infinity(), [&] { order += "-inf"; });
  loop.postAfter(0, [&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(order, "nan-inf");
}

TEST(AsioLoop, StopFromWorkSkipsQueuedWork) {
  AsioLoop loop;
  int ran = 0;
  loop.post([&] { loop.stop(); });
  loop.post([&] { ++ran; });
  loop.postAfter(0, [&] { ++ran; });
  loop.run();
  EXPECT_EQ(ran, 0);
}

TEST(AsioLoop, RepeatsUntilStoppedAndNeverRunsUnreachableDeadlines) {
  AsioLoop loop;
  int ticks = 0;
  bool unreachable = false;
  loop.postAfter(std::numeric_limits<double>::infinity(), [&] { unreachable = true; });
  // Finite, but beyond the longest delay accepted, so it is dropped like infinity.
  loop.postAfter(1e300, [&] { unreachable = true; });
  loop.repeatEvery(0.005, [&] {
    // The fourth tick is already queued when the third one runs; the stop keeps it from running.
    if (++ticks == 3) loop.stop();
  });
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(unreachable);
}

TEST(AsioLoop, BackgroundWorkRunsOnAnotherThread) {
  AsioLoop loop;
  std::thread::id mainThread = std::this_thread::get_id();
  loop.runInBackground([&loop, mainThread] {
    // Compared on the background thread, with the result carried back so that the expectation runs
    // on the loop's thread.
    const bool other = std::this_thread::get_id() != mainThread;
    loop.post([&loop, other] {
      EXPECT_TRUE(other);
      loop.stop();
    });
  });
  loop.run();
}

}  // namespace
}  // namespace harkline
