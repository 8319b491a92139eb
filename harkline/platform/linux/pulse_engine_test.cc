#include "harkline/platform/linux/pulse_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

#include "harkline/platform/linux/asio_loop.h"

namespace harkline {
namespace {

// The real engine where no server answers: a refused connection answers at once, through the
// loop on the main thread, and never inside start().
TEST(PulseEngine, NoServerAnswersFalseThroughTheLoop) {
  setenv("PULSE_SERVER", "unix:/nonexistent/harkline-test/native", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
  AsioLoop loop;
  PulseAudioService audio(loop);
  std::shared_ptr<AudioEngine> engine = audio.makeEngine();
  engine->installTap(4096, engine->inputFormat(), [](std::shared_ptr<const AudioBuffer>) {});
  std::optional<bool> started;
  std::thread::id answeredOn;
  engine->start([&](bool ok) {
    started = ok;
    answeredOn = std::this_thread::get_id();
    loop.stop();
  });
  EXPECT_EQ(started, std::nullopt);
  loop.postAfter(10, [&] { loop.stop(); });  // a hang fails the test instead of blocking it
  loop.run();
  EXPECT_EQ(started, std::optional<bool>(false));
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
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
  bool answer = true;
  engine->start([&](bool ok) {
    ++answers;
    answer = ok;
  });
  engine->stop();
  loop.postAfter(0.5, [&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace harkline
