/*
 * Checks how the capture engine answers a start that cannot succeed, and how a stream's source is
 * judged. The first two tests run the real engine and its client library thread against a socket
 * path with no server, so answers arrive only while the test runs its loop. The others feed tables
 * of names to the pure functions the engine uses for its decisions, and need neither a server nor
 * a loop.
 */
#include "harkline/platform/linux/pulse_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <thread>

#include "harkline/platform/linux/asio_loop.h"

namespace harkline {
namespace {

// The real engine where no server answers: a refused connection answers at once, through the
// loop on the main thread, and never inside start().
TEST(PulseEngine, NoServerAnswersFalseThroughTheLoop) {
  // Both variables replace what the environment holds, so a sound server or client configuration
  // on the machine running the test does not change the result.
  setenv("PULSE_SERVER", "unix:/nonexistent/harkline-test/native", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
  AsioLoop loop;
  PulseAudioService audio(loop);
  std::shared_ptr<AudioEngine> engine = audio.makeEngine();
  engine->installTap(4096, engine->inputFormat(), [](std::shared_ptr<const AudioBuffer>) {});
  std::optional<bool> started;
  std::thread::id answeredOn;
  // The callback writes to this test's locals, which are still alive because it runs inside
  // loop.run() below.
  engine->start([&](bool ok) {
    started = ok;
    answeredOn = std::this_thread::get_id();
    loop.stop();
  });
  // start() has returned, but its answer can only be waiting in the loop, which has not run yet.
  EXPECT_EQ(started, std::nullopt);
  loop.postAfter(10, [&] { loop.stop(); });  // a hang fails the test instead of blocking it
  loop.run();
  // The optional tells a false answer from none: if the time limit ended the loop, `started` would
  // still be empty.
  EXPECT_EQ(started, std::optional<bool>(false));
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  // The failed start has already freed its connection and used up the callback, so both calls find
  // nothing to tear down or answer.
  engine->stop();
  engine->stop();  // harmless
}

// Stopping while the connection is being made answers false, once.
TEST(PulseEngine, StopBeforeTheAnswerAnswersFalseOnce) {
  setenv("PULSE_SERVER", "unix:/nonexistent/harkline-test/native", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
  AsioLoop loop;
  PulseAudioService audio(loop);
  std::shared_ptr<AudioEngine> engine = audio.makeEngine();
  int answers = 0;
  // Starts as true, so the check at the end passes only if the callback stored false.
  bool answer = true;
  engine->start([&](bool ok) {
    ++answers;
    answer = ok;
  });
  // The refusal may reach the library's thread before or after this call. Whichever side answers
  // first empties the pending callback under the mainloop lock, so the other has none to post.
  engine->stop();
  // The callback does not stop the loop: it runs the full half second, so that a second answer
  // would be counted.
  loop.postAfter(0.5, [&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(answer);
}

// Names as each server reports them: PulseAudio's null sink `quiet`, a pipe source `mic` that is
// the default, and a null sink `call` whose monitor the parent chose.
TEST(CaptureFollows, EachPlaceAsTheServersReportIt) {
  struct Case {
    const char* name;
    // Filled in the order source, default source, default sink, asked. With `quiet` as default
    // sink, "@DEFAULT_SINK@.monitor" resolves to "quiet.monitor" and matches the source, while
    // "nosuch" stays as it is, differs from "mic" and gives kNothing. "56" is all digits, so it is
    // not compared.
    CapturePlace place;
    CaptureFollows follows;
  };
  const Case cases[] = {
      {"the default, chosen by nobody",
       {"mic", "mic", "quiet", ""},
       CaptureFollows::kDefaultSource},
      {"the default, named", {"mic", "mic", "quiet", "mic"}, CaptureFollows::kDefaultSource},
      {"the default by its alias",
       {"mic", "mic", "quiet", "@DEFAULT_SOURCE@"},
       CaptureFollows::kDefaultSource},
      {"a monitor, the server telling nothing",
       {"call.monitor", "mic", "quiet", ""},
       CaptureFollows::kItsSource},
      {"a monitor, as asked",
       {"call.monitor", "mic", "quiet", "call.monitor"},
       CaptureFollows::kItsSource},
      {"the default monitor by its alias",
       {"quiet.monitor", "mic", "quiet", "@DEFAULT_MONITOR@"},
       CaptureFollows::kItsSource},
      {"the default sink's monitor by its alias",
       {"quiet.monitor", "mic", "quiet", "@DEFAULT_SINK@.monitor"},
       CaptureFollows::kItsSource},
      {"a source by its index", {"call.monitor", "mic", "quiet", "56"}, CaptureFollows::kItsSource},
      {"no such source: the default instead",
       {"mic", "mic", "quiet", "nosuch"},
       CaptureFollows::kNothing},
      {"no such monitor: the default sink's instead",
       {"quiet.monitor", "mic", "quiet", "nosuch.monitor"},
       CaptureFollows::kNothing},
      {"the default monitor's alias, the microphone instead",
       {"mic", "mic", "quiet", "@DEFAULT_MONITOR@"},
       CaptureFollows::kNothing},
      {"a sink gone, its stream opened again elsewhere",
       {"quiet.monitor", "mic", "quiet", "call.monitor"},
       CaptureFollows::kNothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(captureFollows(c.place), c.follows) << c.name;
  }
}

TEST(CaptureFollows, OnlyAMoveOffAChosenSourceIsLostInput) {
  struct Case {
    CaptureFollows follows;
    const char* openedOn;
    const char* nowOn;
    bool lost;
  };
  // An empty `nowOn` is what the engine passes when the library gives no device name; it differs
  // from "call.monitor" and so counts as lost. kNothing has no row because the engine fails on it
  // before asking movedAway().
  const Case cases[] = {
      {CaptureFollows::kDefaultSource, "mic", "headset", false},
      {CaptureFollows::kDefaultSource, "mic", "mic", false},
      {CaptureFollows::kItsSource, "call.monitor", "mic", true},
      {CaptureFollows::kItsSource, "call.monitor", "quiet.monitor", true},
      {CaptureFollows::kItsSource, "call.monitor", "", true},
      {CaptureFollows::kItsSource, "call.monitor", "call.monitor", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(movedAway(c.follows, c.openedOn, c.nowOn), c.lost)
        << static_cast<int>(c.follows) << " " << c.openedOn << " -> " << c.nowOn;
  }
}

TEST(AskedSource, FromPipeWireStreamProperties) {
  struct Case {
    const char* targetObject;
    const char* captureSink;
    std::string asked;
  };
  // "call" gains ".monitor" when the sink flag is "true" or "1", and a name already ending that
  // way is not given it twice. The empty target returns before the flag is looked at, or it would
  // become ".monitor".
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"", "true", ""},
      {"mic", nullptr, "mic"},
      {"mic", "false", "mic"},
      {"call", "true", "call.monitor"},
      {"call", "1", "call.monitor"},
      {"call.monitor", "true", "call.monitor"},
      {"@DEFAULT_MONITOR@", nullptr, "@DEFAULT_MONITOR@"},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced in the message because streaming a null character pointer is
    // undefined.
    EXPECT_EQ(askedSource(c.targetObject, c.captureSink), c.asked)
        << (c.targetObject ? c.targetObject : "(null)") << " / "
        << (c.captureSink ? c.captureSink : "(null)");
  }
}

}  // namespace
}  // namespace harkline
