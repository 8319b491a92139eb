#include "harkline/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harkline/platform/fake/fake_platform.h"

namespace harkline {
namespace {

// Stream mode with both permissions granted; start() leaves it running with its first task.
class Stream : public ::testing::Test {
 protected:
  void start() {
    f.start({"stream"});
    f.loop.advance(0);
  }
  FakeTask& task() { return f.speech.task(); }
  std::size_t tasks() { return f.speech.recognizers.back()->tasks.size(); }
  FakeEngine& engine() { return *f.audio.engines.front(); }
  double age() { return f.loop.now() - f.h.sLastChange; }

  FakePlatform f;
};

TEST_F(Stream, StartsOneTaskTheTimerAndTheWatcherAndWritesNothing) {
  start();
  EXPECT_EQ(f.speech.locales, std::vector<std::string>{"en-US"});
  EXPECT_NE(f.h.sRecognizer, nullptr);
  ASSERT_EQ(f.audio.engines.size(), 1u);  // the tap goes on sEngine
  EXPECT_EQ(engine().calls, (std::vector<std::string>{"installTap 4096 16000", "start"}));
  EXPECT_EQ(tasks(), 1u);
  EXPECT_EQ(f.h.sGen, 1);
  EXPECT_TRUE(task().request->partialResults);
  EXPECT_TRUE(task().request->punctuation);
  EXPECT_EQ(f.h.sRequest.load(), task().request);
  EXPECT_EQ(f.loop.background.size(), 1u);
  EXPECT_EQ(f.system.out() + f.system.err(), "");
  EXPECT_EQ(f.exitStatus(), std::nullopt);
}

TEST_F(Stream, OlderSystemsAreNotAskedToPunctuate) {
  f.system.version = {12, 6, 0};
  start();
  EXPECT_FALSE(task().request->punctuation);
  EXPECT_TRUE(task().request->partialResults);
}

TEST_F(Stream, StartFailuresWriteOneLineAndStartNothing) {
  struct Failure {
    const char* name;
    bool exists;
    bool available;
    bool engineStarts;
    std::string out;
  };
  const Failure failures[] = {
      {"no recognizer", false, true, true, "E:recognizer_not_available\n"},
      {"not available", true, false, true, "E:recognizer_not_available\n"},
      {"engine fails", true, true, false, "E:engine_start_failed\n"},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.name);
    FakePlatform run;
    run.script(c.exists, c.available, c.engineStarts);
    run.start({"stream"});
    run.loop.advance(0);
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_EQ(run.system.exits(), 1);
    EXPECT_EQ(run.system.out(), c.out);
    EXPECT_EQ(run.system.err(), "");
    EXPECT_EQ(run.h.sGen, 0);
    EXPECT_EQ(run.speech.requests.size(), 0u);
    EXPECT_EQ(run.loop.pending(), 0u);  // no timer
    EXPECT_TRUE(run.loop.background.empty());
    EXPECT_EQ(run.system.stdinReads, 0);
  }
}

// Nothing of the running mode starts before the engine has answered, and a failure that comes
// late still ends the process with its line.
TEST_F(Stream, WaitsForTheEngineBeforeStartingAnything) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "failed");
    FakePlatform run;
    run.audio.holdEngineStart = true;
    run.start({"stream"});
    run.loop.advance(2.5);
    FakeEngine& engine = *run.audio.engines.front();
    ASSERT_TRUE(engine.startPending());
    EXPECT_EQ(run.h.sGen, 0);
    EXPECT_EQ(run.loop.pending(), 0u);  // no timer yet
    EXPECT_TRUE(run.loop.background.empty());
    EXPECT_EQ(run.system.out() + run.system.err(), "");
    engine.answerStart(started);
    EXPECT_EQ(run.h.sGen, 0);  // the answer comes through the loop, never inside the call
    run.loop.advance(0);
    if (started) {
      EXPECT_EQ(run.exitStatus(), std::nullopt);
      EXPECT_EQ(run.h.sGen, 1);
      EXPECT_EQ(run.loop.background.size(), 1u);
      EXPECT_EQ(run.system.out(), "");
    } else {
      EXPECT_EQ(run.exitStatus(), 1);
      EXPECT_EQ(run.system.out(), "E:engine_start_failed\n");
      EXPECT_EQ(run.h.sGen, 0);
      EXPECT_TRUE(run.loop.background.empty());
      EXPECT_EQ(run.system.stdinReads, 0);
    }
    EXPECT_EQ(run.system.err(), "");
  }
}

TEST_F(Stream, TapFeedsTheCurrentRequestAndDropsAudioBetweenTasks) {
  start();
  engine().feed();
  engine().feed();
  EXPECT_EQ(task().request->buffers, 2);
  auto first = task().request;
  task().final("done");
  f.loop.advance(0);
  EXPECT_EQ(f.h.sRequest.load(), nullptr);
  engine().feed();  // in the gap: dropped, not kept for the next task
  f.loop.advance(kFinalRestartSecs);
  ASSERT_EQ(tasks(), 2u);
  EXPECT_EQ(task().request->buffers, 0);
  engine().feed();
  EXPECT_EQ(task().request->buffers, 1);
  EXPECT_EQ(first->buffers, 2);
}

// The audio thread reads sRequest for every buffer while the main thread replaces it; run under
// ThreadSanitizer this is where a missing lock shows.
TEST_F(Stream, TapRunsOnTheAudioThreadWhileTasksAreReplaced) {
  start();
  std::atomic<bool> done = false;
  std::atomic<int> fed = 0;
  std::thread audio([&] {
    while (!done) {
      if (engine().feed()) ++fed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    task().final("utterance");
    f.loop.advance(kFinalRestartSecs);
  }
  while (fed < 1000) std::this_thread::yield();
  done = true;
  audio.join();
  int appended = 0;
  for (const auto& request : f.speech.requests) appended += request->buffers;
  EXPECT_EQ(tasks(), 201u);
  EXPECT_LE(appended, fed.load());  // buffers in a gap are dropped, never duplicated
  EXPECT_GT(appended, 0);
}

TEST_F(Stream, PartialsWriteALineOnlyWhenTheRawTextChanges) {
  start();
  f.loop.advance(0.1);
  task().partial("hello");
  f.loop.advance(0);
  EXPECT_EQ(f.h.sText, "hello");
  EXPECT_EQ(age(), 0);
  f.loop.advance(0.1);
  task().partial("hello");  // the same: no line, sLastChange stays
  f.loop.advance(0);
  EXPECT_NEAR(age(), 0.1, 1e-6);
  task().partial("hello ");  // differs only in what cleaning removes: a line that reads the same
  task().partial("caf\u00e9");
  task().partial("cafe\u0301");  // canonically the same text
  task().partial("  ");          // blank: taken, but no line
  task().partial("two\nlines");
  f.loop.advance(0);
  EXPECT_EQ(f.system.out(), "P:hello\nP:hello\nP:caf\u00e9\nP:two lines\n");
  EXPECT_EQ(f.h.sText, "two\nlines");
  EXPECT_EQ(f.system.unflushed(), "");
}

TEST_F(Stream, FinalWritesAndRestartsAfterFiftyMilliseconds) {
  start();
  task().partial("call me");
  task().final(" call me back ");
  f.loop.advance(0);
  EXPECT_EQ(f.system.out(), "P:call me\nF:call me back\n");
  EXPECT_EQ(task().cancels, 1);
  EXPECT_EQ(f.h.sGen, 2);
  EXPECT_EQ(f.h.sTask, nullptr);
  EXPECT_EQ(f.h.sText, "call me");  // left for the next start to reset
  f.loop.advance(kFinalRestartSecs - 0.001);
  EXPECT_EQ(tasks(), 1u);
  f.loop.advance(0.001);
  ASSERT_EQ(tasks(), 2u);
  EXPECT_EQ(f.h.sGen, 3);
  EXPECT_EQ(f.h.sText, "");
  EXPECT_EQ(age(), 0);
}

TEST_F(Stream, BlankFinalWritesNothingAndStillRestarts) {
  start();
  task().final(" \t\n");
  f.loop.advance(kFinalRestartSecs);
  EXPECT_EQ(f.system.out(), "");
  EXPECT_EQ(tasks(), 2u);
}

TEST_F(Stream, StaleReportsAreDropped) {
  start();
  FakeTask& old = task();
  old.final("first");
  f.loop.advance(1);
  old.partial("late partial");
  old.final("late final");
  old.error(42);
  f.loop.advance(1);
  EXPECT_EQ(f.system.out(), "F:first\n");
  EXPECT_EQ(tasks(), 2u);  // no restart from the stale reports
  EXPECT_TRUE(f.h.sFailures.empty());
}

TEST_F(Stream, AResultWithAnErrorIsAResultAndNeitherIsNothing) {
  start();
  task().deliver(RecognitionResult{false, "words"}, RecognitionError{7});
  task().deliver(std::nullopt, std::nullopt);
  f.loop.advance(1);
  EXPECT_EQ(f.system.out(), "P:words\n");
  EXPECT_TRUE(f.h.sFailures.empty());
  EXPECT_EQ(tasks(), 1u);
}

TEST_F(Stream, QuietErrorsRestartAfterFourHundredMillisecondsForever) {
  start();
  for (int i = 0; i < 60; ++i) {
    const std::int64_t codes[] = {203, 216, 1110};
    task().error(codes[i % 3]);
    f.loop.advance(0);
    EXPECT_EQ(f.h.sRequest.load(), nullptr);
    f.loop.advance(kErrorRestartSecs - 0.001);
    ASSERT_EQ(tasks(), static_cast<std::size_t>(i + 1));
    f.loop.advance(0.002);
    ASSERT_EQ(tasks(), static_cast<std::size_t>(i + 2));
  }
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  EXPECT_EQ(f.system.out(), "");
  EXPECT_TRUE(f.h.sFailures.empty());
}

struct FailureCase {
  const char* name;
  std::vector<double> at;  // seconds after start of each failure
  std::int64_t code;
  std::optional<int> status;
  std::string out;
};

// Failures are delivered at the given times; finals in between do not reset the count.
TEST(StreamFailures, FifthFailureWithinTwentySecondsGivesUp) {
  const FailureCase cases[] = {
      {"0 4 8 12 16", {0, 4, 8, 12, 16}, 7, 1, "E:recognition_failed_7\n"},
      {"0 5 10 15 20", {0, 5, 10, 15, 20}, 7, std::nullopt, ""},
      {"negative code", {1, 2, 3, 4, 5}, -1, 1, "E:recognition_failed_-1\n"},
      {"four is not enough", {1, 2, 3, 4}, 9, std::nullopt, ""},
      {"window slides", {0, 5, 10, 15, 20, 21}, 9, 1, "E:recognition_failed_9\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    f.start({"stream"});
    f.loop.advance(0);
    for (double at : c.at) {
      f.loop.advance(at - f.loop.elapsed());
      f.speech.task().final("between");  // successes neither add nor remove
      f.loop.advance(kFinalRestartSecs);
      f.speech.task().error(c.code);
      f.loop.advance(0);
    }
    f.loop.advance(1);
    EXPECT_EQ(f.exitStatus(), c.status);
    std::string finals;
    for (std::size_t i = 0; i < c.at.size(); ++i) finals += "F:between\n";
    EXPECT_EQ(f.system.out(), finals + c.out);
  }
}

TEST(StreamFailures, WindowAgesOnTheWallClock) {
  FakePlatform f;
  f.start({"stream"});
  f.loop.advance(0);
  const double now = f.loop.now();
  // An entry exactly 20 s old is dropped; one from the future (clock set back) stays.
  f.h.sFailures = {now - 20.0, now + 100, now - 19.5, now - 1};
  sRecordFailure(f.h, 5);
  EXPECT_EQ(f.h.sFailures, (std::vector<double>{now + 100, now - 19.5, now - 1, now}));
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  sRecordFailure(f.h, 5);
  EXPECT_EQ(f.exitStatus(), 1);
  EXPECT_EQ(f.system.out(), "E:recognition_failed_5\n");
}

TEST_F(Stream, TaskLimitEndsTheAudioOnceAndOnlyForItsOwnTask) {
  start();
  f.loop.advance(kTaskLimitSecs - 0.01);
  EXPECT_FALSE(task().request->ended);
  f.loop.advance(0.01);
  EXPECT_EQ(task().request->endAudioCalls, 1);
  f.loop.advance(100);
  EXPECT_EQ(task().request->endAudioCalls, 1);

  FakePlatform replaced;
  replaced.start({"stream"});
  replaced.loop.advance(10);
  replaced.speech.task().error(216);
  replaced.loop.advance(1);
  ASSERT_EQ(replaced.speech.recognizers.back()->tasks.size(), 2u);
  replaced.loop.advance(kTaskLimitSecs - 11 + 0.1);  // past the first task's limit
  EXPECT_FALSE(replaced.speech.task().request->ended);
  EXPECT_FALSE(replaced.speech.recognizers.back()->tasks[0]->request->ended);
}

TEST_F(Stream, RestartIsNeverInsideTheCall) {
  start();
  sRestart(f.h, 0);
  EXPECT_EQ(f.h.sGen, 2);
  EXPECT_EQ(tasks(), 1u);
  f.loop.advance(0);
  EXPECT_EQ(tasks(), 2u);
  EXPECT_EQ(f.h.sGen, 3);

  f.h.sTask = nullptr;  // no current task: still a new generation, no request, a start
  sRestart(f.h, 0.4);
  EXPECT_EQ(f.h.sGen, 4);
  EXPECT_EQ(f.h.sRequest.load(), nullptr);
  f.loop.advance(0.4);
  EXPECT_EQ(tasks(), 3u);
}

TEST_F(Stream, SilenceTickActsStrictlyAfterTheThreshold) {
  start();
  f.h.sText = "words";
  f.h.sLastChange = f.loop.now() - kSilenceThresholdSecs;
  sSilenceTick(f.h);
  EXPECT_EQ(f.h.sText, "words");
  f.h.sLastChange = f.loop.now() - 1.7;
  sSilenceTick(f.h);
  EXPECT_EQ(f.h.sText, "words");
  f.h.sLastChange = f.loop.now() - 1.9;
  sSilenceTick(f.h);
  EXPECT_EQ(f.h.sText, "");
  EXPECT_TRUE(task().request->ended);
  EXPECT_EQ(f.h.sGen, 1);
}

// Given a partial at 0.3 s, the ticks at 2.0 s (age 1.7) and 2.4 s (age 2.1) decide.
TEST_F(Stream, FinaliserClosesAStillUtteranceAndTheFinalEndsIt) {
  start();
  f.loop.advance(0.3);
  task().partial("see you");
  f.loop.advance(1.7);
  EXPECT_FALSE(task().request->ended);
  f.loop.advance(0.4);
  EXPECT_TRUE(task().request->ended);
  EXPECT_EQ(f.h.sText, "");
  task().final("see you soon");
  f.loop.advance(0);
  f.loop.advance(5);  // the follow-up finds a new generation and does nothing
  EXPECT_EQ(f.system.out(), "P:see you\nF:see you soon\n");
  EXPECT_EQ(tasks(), 2u);
  EXPECT_EQ(f.h.sGen, 3);
}

TEST_F(Stream, FollowUpRestartsWhenNoFinalComes) {
  start();
  f.loop.advance(0.3);
  task().partial("hello there");
  f.loop.advance(2.1);  // finaliser acts at 2.4
  ASSERT_TRUE(task().request->ended);
  FakeTask& silent = task();
  f.loop.advance(kFollowUpSecs - 0.01);
  EXPECT_EQ(tasks(), 1u);
  f.loop.advance(0.01);
  EXPECT_EQ(tasks(), 2u);
  EXPECT_EQ(silent.cancels, 1);
  silent.final("too late");
  f.loop.advance(1);
  EXPECT_EQ(f.system.out(), "P:hello there\n");
}

TEST_F(Stream, PartialChangesFasterThanTheThresholdAreNeverClosed) {
  start();
  for (int i = 0; i < 20; ++i) {
    task().partial("word " + std::to_string(i));
    f.loop.advance(1.7);
  }
  EXPECT_FALSE(task().request->ended);
}

TEST_F(Stream, FinaliserArmsOnBlankTextAndAgainOnARepeat) {
  start();
  task().partial("   ");
  f.loop.advance(2.4);
  EXPECT_TRUE(task().request->ended);  // armed by raw text, though no line was written
  EXPECT_EQ(f.system.out(), "");

  FakePlatform g;
  g.start({"stream"});
  g.loop.advance(0.3);
  g.speech.task().partial("again");
  g.loop.advance(2.1);
  ASSERT_EQ(g.h.sText, "");
  g.speech.task().partial("again");  // a change again once the finaliser emptied sText
  g.loop.advance(0);
  EXPECT_EQ(g.system.out(), "P:again\nP:again\n");
}

TEST_F(Stream, TickInARestartGapEmptiesTextAndEndsNoAudio) {
  start();
  task().partial("old words");
  f.loop.advance(0);
  f.h.sLastChange -= 10;  // long still
  sRestart(f.h, 0.4);     // gap until the next start
  FakeTask& old = task();
  f.loop.advance(0.39);  // the tick at 0.4 s falls just before the start
  sSilenceTick(f.h);
  EXPECT_EQ(f.h.sText, "");
  EXPECT_FALSE(old.request->ended);
  f.loop.advance(10);
  EXPECT_EQ(tasks(), 2u);  // the follow-up found a new generation
}

TEST(StreamInput, EndOfInputExitsWithZero) {
  for (int lines : {0, 3}) {
    SCOPED_TRACE(lines);
    FakePlatform f;
    f.system.stdinLines = lines;
    f.start({"stream"});
    f.loop.advance(0);
    ASSERT_EQ(f.loop.background.size(), 1u);
    f.loop.background[0]();
    EXPECT_EQ(f.system.stdinReads, lines + 1);
    EXPECT_EQ(f.exitStatus(), 0);
    EXPECT_EQ(f.system.out(), "");
  }
}

TEST(StreamInput, NotReadWhileAuthorisationIsPending) {
  FakePlatform f;
  f.speech.holdAuthorization = true;
  f.start({"stream"});
  f.loop.advance(600);
  EXPECT_TRUE(f.loop.background.empty());
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  f.speech.answerAuthorization();
  f.loop.advance(0);
  ASSERT_EQ(f.loop.background.size(), 1u);
  f.loop.background[0]();
  EXPECT_EQ(f.exitStatus(), 0);
}

}  // namespace
}  // namespace harkline
