#include "harkline/harkline.h"
#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/linux_system.h"
#include "harkline/platform/linux/pulse_engine.h"
#include "harkline/platform/linux/sphinx_recognizer.h"

int main(int argc, char** argv) {
  // Process-wide objects. They are never destroyed: the process ends through exitProcess() while
  // capture and decoder threads may still use them.
  auto* loop = new harkline::AsioLoop;
  auto* wallClock = new harkline::LinuxWallClock;
  auto* speech = new harkline::SphinxSpeechService(*loop);
  auto* audio = new harkline::PulseAudioService(*loop);
  auto* system = new harkline::LinuxSystem;
  auto* platform = new harkline::Platform{*loop, *wallClock, *speech, *audio, *system};
  auto* state = new harkline::Harkline(*platform);

  harkline::startUp(*state, argc, argv);
  loop->run();
  system->exitProcess(harkline::endOfRun(*state));
}
