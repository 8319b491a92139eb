/*
 * Drives one-shot runs on a fake platform, where the test scripts the recogniser's answers, the
 * engine's start and the passage of time. Advancing the loop by 0 runs work that is already due,
 * such as an engine's posted answer, without moving the clock. Exit status, output, recorded
 * engine calls and elapsed time together show what ended a run: the recogniser, the grace check, a
 * start failure or the watchdog.
 */
#include "harkline/one_shot.h"

#include <gtest/gtest.h>

#include "harkline/platform/fake/fake_platform.h"

namespace harkline {
namespace {

// One-shot runs with both permissions granted; `start` leaves the run listening.
class OneShot : public ::testing::Test {
 protected:
  void start(std::vector<const char*> argv = {}) {
    f.start(std::move(argv));
    // Unless a test holds them back, the permission and engine answers run here, so listening
    // starts at 0 s.
    f.loop.advance(0);
  }
  // Once recognition has begun, the newest engine is the one startRecognition made; the one before
  // it comes from start-up.
  FakeEngine& engine() { return *f.audio.engines.back(); }
  FakeTask& task() { return f.speech.task(); }

  FakePlatform f;
};

TEST_F(OneShot, SetsUpItsOwnRecognizerEngineAndRequest) {
  start();
  ASSERT_EQ(f.speech.locales, std::vector<std::string>{"en-US"});
  ASSERT_EQ(f.audio.engines.size(), 2u);  // sEngine stays untouched
  EXPECT_TRUE(f.audio.engines[0]->calls.empty());
  EXPECT_EQ(engine().calls, (std::vector<std::string>{"installTap 4096 16000", "start"}));
  ASSERT_EQ(f.speech.requests.size(), 1u);
  EXPECT_TRUE(f.speech.requests[0]->partialResults);
  EXPECT_FALSE(f.speech.requests[0]->punctuation);
  EXPECT_EQ(&*task().request, &*f.speech.requests[0]);

  // Two buffers fed through the installed tap must both reach the request that the recogniser was
  // given.
  EXPECT_TRUE(engine().feed());
  EXPECT_TRUE(engine().feed());
  EXPECT_EQ(task().request->buffers, 2);
  EXPECT_TRUE(f.loop.background.empty());  // stdin is never read in one-shot mode
  EXPECT_EQ(f.system.stdinReads, 0);
}

struct Ending {
  const char* name;
  std::optional<RecognitionResult> result;
  std::optional<RecognitionError> error;
  std::string out;
  std::string err;
  int status;
};

TEST_F(OneShot, EndsAsTheRecognizerDecides) {
  // Codes 1110 and 203 are both reported as no_speech, while 216 goes out by number. A final with
  // text succeeds even when an error comes with it; a blank final gives status 1 and no error
  // line.
  const Ending endings[] = {
      {"final text", RecognitionResult{true, "hello world"}, {}, "hello world\n", "", 0},
      {"final text trimmed",
       RecognitionResult{true, " \thi there\n\u2028"},
       {},
       "hi there\n",
       "",
       0},
      {"line break inside kept", RecognitionResult{true, "two\nlines"}, {}, "two\nlines\n", "", 0},
      {"final with error", RecognitionResult{true, "hi"}, RecognitionError{5}, "hi\n", "", 0},
      {"blank final", RecognitionResult{true, " \n\t "}, {}, "", "", 1},
      {"no speech 1110", {}, RecognitionError{1110}, "", "ERROR:no_speech\n", 1},
      {"no speech 203", {}, RecognitionError{203}, "", "ERROR:no_speech\n", 1},
      {"216 is a failure", {}, RecognitionError{216}, "", "ERROR:recognition_failed_216\n", 1},
      {"negative code", {}, RecognitionError{-1}, "", "ERROR:recognition_failed_-1\n", 1},
      {"partial with error", RecognitionResult{false, "hi"}, RecognitionError{7}, "",
       "ERROR:recognition_failed_7\n", 1},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    FakePlatform run;
    run.start({});
    // One second is well inside the default 10 s of listening, so neither the timeout nor the
    // grace check plays a part.
    run.loop.advance(1);
    run.speech.task().partial("ignored partial");
    run.speech.task().deliver(e.result, e.error);
    run.loop.advance(0);
    EXPECT_EQ(run.exitStatus(), e.status);
    EXPECT_EQ(run.system.out(), e.out);
    EXPECT_EQ(run.system.err(), e.err);
    EXPECT_EQ(run.loop.elapsed(), 1);  // ended at once
    EXPECT_EQ(run.audio.engines.back()->calls.back(), "stop");
  }
}

TEST_F(OneShot, ErrorAfterAStoredResultChangesNothing) {
  start();
  task().final("kept");
  // hasResult is already set, so onResult returns before it can write an error line.
  task().error(42);
  f.loop.advance(0);
  EXPECT_EQ(f.exitStatus(), 0);
  EXPECT_EQ(f.system.out(), "kept\n");
  EXPECT_EQ(f.system.err(), "");
}

TEST_F(OneShot, PartialsOnlyEndSilentlyAfterTheGrace) {
  start({"7.5"});
  task().partial("heard something");
  // Audio ends at 7.5 s and the grace check falls at 10.5 s; each is tested 0.01 s before and then
  // on the moment.
  f.loop.advance(7.49);
  EXPECT_FALSE(task().request->ended);
  f.loop.advance(0.01);
  EXPECT_TRUE(task().request->ended);
  EXPECT_EQ(engine().calls,
            (std::vector<std::string>{"installTap 4096 16000", "start", "stop", "removeTap"}));
  EXPECT_FALSE(engine().feed());
  f.loop.advance(2.99);
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  f.loop.advance(0.01);
  EXPECT_EQ(f.exitStatus(), 1);
  EXPECT_EQ(f.system.out() + f.system.err(), "");
}

TEST_F(OneShot, FinalWhileDrainingEndsAtOnce) {
  start();
  // Listening ended at 10 s and the grace lasts until 13 s, so a final at 11 s still counts.
  f.loop.advance(11);
  task().final("late but in time");
  f.loop.advance(0);
  EXPECT_EQ(f.exitStatus(), 0);
  EXPECT_EQ(f.system.out(), "late but in time\n");
  EXPECT_EQ(f.loop.elapsed(), 11);
  // The first stop comes from listeningTimeout, the second from closeTask; stopping a stopped
  // engine is harmless.
  EXPECT_EQ(engine().calls, (std::vector<std::string>{"installTap 4096 16000", "start", "stop",
                                                      "removeTap", "stop"}));
}

TEST_F(OneShot, ZeroOrNegativeTimeEndsAudioAtOnce) {
  for (const char* time : {"0", "-5"}) {
    SCOPED_TRACE(time);
    FakePlatform run;
    run.start({time});
    // The timeout is due at once, but the grace check is still 3 s away, which leaves room for the
    // final text below.
    run.loop.advance(0);
    EXPECT_TRUE(run.speech.task().request->ended);
    run.speech.task().final("quick");
    run.loop.advance(0);
    EXPECT_EQ(run.exitStatus(), 0);
    EXPECT_EQ(run.system.out(), "quick\n");
  }
}

TEST_F(OneShot, StartFailuresWriteTheirLine) {
  struct Failure {
    const char* name;
    bool exists;
    bool available;
    bool engineStarts;
    std::string err;
    // 1 when the run fails before making its own engine, 2 when that engine is made but does not
    // start.
    std::size_t engines;
  };
  const Failure failures[] = {
      {"no recognizer", false, true, true, "ERROR:recognizer_not_available\n", 1},
      {"not available", true, false, true, "ERROR:recognizer_not_available\n", 1},
      {"engine fails", true, true, false, "ERROR:engine_start_failed\n", 2},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.name);
    FakePlatform run;
    run.script(c.exists, c.available, c.engineStarts);
    run.start({});
    run.loop.advance(0);
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_EQ(run.system.err(), c.err);
    EXPECT_EQ(run.system.out(), "");
    EXPECT_EQ(run.audio.engines.size(), c.engines);
    EXPECT_EQ(run.loop.elapsed(), 0);
  }
}

// The listening time counts from the engine's start, not from the moment it was asked to start.
TEST_F(OneShot, ListensFromTheMomentTheEngineHasStarted) {
  f.audio.holdEngineStart = true;
  start({"2"});
  f.loop.advance(1.5);
  ASSERT_TRUE(engine().startPending());
  EXPECT_FALSE(task().request->ended);
  // Answered at 1.5 s, so the 2 s of listening end at 3.5 s; counted from the request they would
  // end at 2 s.
  engine().answerStart(true);
  EXPECT_EQ(engine().calls, (std::vector<std::string>{"installTap 4096 16000", "start"}));
  f.loop.advance(1.99);
  EXPECT_FALSE(task().request->ended);
  f.loop.advance(0.01);
  EXPECT_TRUE(task().request->ended);
  EXPECT_EQ(f.exitStatus(), std::nullopt);
}

TEST_F(OneShot, EngineFailingAfterADelayWritesItsLine) {
  f.audio.holdEngineStart = true;
  start({"5"});
  f.loop.advance(2);
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  engine().answerStart(false);
  EXPECT_EQ(f.system.err(), "");  // the answer comes through the loop, never inside the call
  f.loop.advance(0);
  EXPECT_EQ(f.exitStatus(), 1);
  EXPECT_EQ(f.system.err(), "ERROR:engine_start_failed\n");
  EXPECT_EQ(f.system.out(), "");
  // Still 2 s: the failed start ended the run, not the watchdog due at 25 s.
  EXPECT_EQ(f.loop.elapsed(), 2);
}

// Given an engine that never answers, the watchdog (listening time + 20 s) still ends the run;
// an answer that comes after the end does nothing.
TEST_F(OneShot, WatchdogEndsARunWhoseEngineIsStillStarting) {
  struct Case {
    const char* time;
    double watchdog;
  };
  const Case cases[] = {{"3", 23}, {"nan", 0}, {"-5", 15}};
  for (const Case& c : cases) {
    // Either answer is too late: true must not start the listening time, and false must not write
    // engine_start_failed.
    for (bool lateAnswer : {true, false}) {
      SCOPED_TRACE(std::string(c.time) + (lateAnswer ? " started" : " failed"));
      FakePlatform run;
      run.audio.holdEngineStart = true;
      run.start({c.time});
      if (c.watchdog > 0) {
        run.loop.advance(c.watchdog - 0.01);
        EXPECT_EQ(run.exitStatus(), std::nullopt);
        run.loop.advance(0.01);
      } else {
        run.loop.advance(0);
      }
      EXPECT_EQ(run.exitStatus(), 1);
      EXPECT_EQ(run.loop.elapsed(), c.watchdog);
      FakeEngine& engine = *run.audio.engines.back();
      ASSERT_TRUE(engine.startPending());
      engine.answerStart(lateAnswer);
      run.loop.advance(30);  // what was queued after the stop never runs
      EXPECT_EQ(run.system.out() + run.system.err(), "");
      // No stop is recorded, because this ending passes through neither closeTask nor
      // listeningTimeout.
      EXPECT_EQ(engine.calls, (std::vector<std::string>{"installTap 4096 16000", "start"}));
      EXPECT_FALSE(run.speech.task().request->ended);
    }
  }
}

// Given 18 s of open prompts, the watchdog (at 30 s) falls before the grace check (at 31 s).
TEST_F(OneShot, WatchdogBeatsTheGraceAfterLongPrompts) {
  f.speech.holdAuthorization = true;
  start();
  f.loop.advance(18);
  f.speech.answerAuthorization();
  f.loop.advance(0);
  task().partial("talking");
  // Listening began at 18 s, so its default 10 s end the audio at 28 s.
  f.loop.advance(10);
  EXPECT_TRUE(task().request->ended);
  f.loop.advance(1.99);
  EXPECT_EQ(f.exitStatus(), std::nullopt);
  f.loop.advance(0.01);
  // The grace check is still a second away, so this status comes from the watchdog.
  EXPECT_EQ(f.exitStatus(), 1);
  EXPECT_EQ(f.loop.elapsed(), 30);
  EXPECT_EQ(f.system.out() + f.system.err(), "");
}

}  // namespace
}  // namespace harkline
