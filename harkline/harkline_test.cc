/*
 * Checks start-up, the watchdog, finish() and endOfRun() against a fake platform. Authorisation is
 * held unanswered in these tests, so recognition never begins, and what they see comes from
 * start-up, the watchdog or state the test sets itself. The fake loop's clock is advanced by hand,
 * which lets deadlines of many seconds be checked to a millisecond.
 */
#include "harkline/harkline.h"

#include <gtest/gtest.h>

#include "harkline/platform/fake/fake_platform.h"

namespace harkline {
namespace {

struct WatchdogCase {
  const char* argument;  // nullptr: no argument
  double deadline;       // seconds after start-up; infinity: never
};

constexpr double kNever = std::numeric_limits<double>::infinity();

// Given authorisation that never answers, the watchdog alone ends the run.
TEST(Watchdog, EndsTheRunAtListeningTimePlusTwentySeconds) {
  // The argument 0x10 reads as 16 and gives 36, while 7s falls back to the default of 10 and gives
  // 30. Both -inf and nan are due at once.
  const WatchdogCase cases[] = {
      {nullptr, 30}, {"7.5", 27.5}, {"1e1", 30}, {"0x10", 36},    {"-5", 15}, {"0", 20},
      {"7s", 30},    {"", 30},      {"-inf", 0}, {"inf", kNever}, {"nan", 0}, {"stream", kNever},
  };
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.argument ? c.argument : "(none)");
    FakePlatform f;
    f.speech.holdAuthorization = true;
    if (c.argument) {
      f.start({c.argument});
    } else {
      f.start({});
    }
    if (c.deadline == kNever) {
      f.loop.advance(1e6);
      EXPECT_FALSE(f.loop.stopped());
      continue;
    }
    // A deadline of 0 has no earlier moment at which the run could still be going.
    if (c.deadline > 0) {
      f.loop.advance(c.deadline - 0.001);
      EXPECT_FALSE(f.loop.stopped());
    }
    // Steps over the deadline: 27.5 is tested at 27.499 and again at 27.501.
    f.loop.advance(0.002);
    EXPECT_TRUE(f.loop.stopped());
    EXPECT_EQ(f.exitStatus(), 1);
    EXPECT_EQ(f.system.out(), "");
    EXPECT_EQ(f.system.err(), "");
  }
}

TEST(StartUp, InitialisesStateForEachMode) {
  FakePlatform oneShot;
  oneShot.speech.holdAuthorization = true;
  // The first argument picks the mode, so "stream" in second place leaves the run one-shot.
  oneShot.start({"7.5", "stream"});
  EXPECT_FALSE(oneShot.h.streamMode);
  EXPECT_EQ(oneShot.h.timeoutSecs, 7.5);
  EXPECT_EQ(oneShot.h.sLastChange, FakeLoop::kWallStart);
  EXPECT_EQ(oneShot.audio.engines.size(), 1u);  // sEngine exists in both modes
  EXPECT_EQ(oneShot.h.sGen, 0);

  FakePlatform stream;
  stream.speech.holdAuthorization = true;
  stream.start({"stream", "7.5"});
  EXPECT_TRUE(stream.h.streamMode);
  EXPECT_EQ(stream.h.timeoutSecs, 10);
  EXPECT_EQ(stream.audio.engines.size(), 1u);
  EXPECT_EQ(stream.loop.pending(), 0u);  // no watchdog
}

TEST(Finish, StopsTheLoopOnce) {
  FakePlatform f;
  f.speech.holdAuthorization = true;
  f.start({});
  finish(f.h);
  finish(f.h);
  EXPECT_TRUE(f.h.finished);
  EXPECT_EQ(f.loop.stops(), 1);
}

// Given a reader that has not taken anything yet, status 0 comes only once the result is out.
TEST(EndOfRun, WritesOnlyANonEmptyResultAndReturnsOnceItIsOut) {
  FakePlatform f;
  f.speech.holdAuthorization = true;
  f.start({});
  f.system.readerStalled = true;
  // The flag alone is not enough: while the text is empty the status is 1 and not even a newline
  // is queued.
  f.h.hasResult = true;
  EXPECT_EQ(endOfRun(f.h), 1);
  EXPECT_EQ(f.system.queued() + f.system.out(), "");
  f.h.resultText = "two\nlines";
  EXPECT_EQ(endOfRun(f.h), 0);
  EXPECT_EQ(f.system.out(), "two\nlines\n");
  EXPECT_EQ(f.system.queued(), "");
}

TEST(EndOfRun, AResultThatCannotBeWrittenEndsWithStatusOne) {
  FakePlatform f;
  f.speech.holdAuthorization = true;
  f.start({});
  f.system.stdoutFails = true;
  f.h.hasResult = true;
  f.h.resultText = "heard";
  EXPECT_EQ(endOfRun(f.h), 1);
  EXPECT_EQ(f.system.out(), "");
}

}  // namespace
}  // namespace harkline
