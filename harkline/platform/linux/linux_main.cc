#include "harkline/platform/linux/linux_main.h"

#include <cstdlib>
#include <utility>

#include "harkline/harkline.h"
#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/linux_system.h"
#include "harkline/platform/linux/pulse_engine.h"

namespace harkline {

void runOnLinux(int argc, const char* const* argv, RecognizerOptions speechOptions) {
  if (!makeStandardDescriptorsValid()) std::_Exit(1);
  // Process-wide objects. They are never destroyed: the process ends through exitProcess() while
  // capture and decoder threads may still use them.
  auto* loop = new AsioLoop;
  auto* wallClock = new LinuxWallClock;
  // The model hub's client library reads where its cache is from the environment; so does the
  // recogniser, to find its model as the hub's client left it.
  if (!speechOptions.environment) speechOptions.environment = processEnvironment();
  auto* speech = new LocalSpeechService(*loop, std::move(speechOptions));
  auto* audio = new PulseAudioService(*loop);
  auto* system = new LinuxSystem;
  auto* platform = new Platform{*loop, *wallClock, *speech, *audio, *system};
  auto* state = new Harkline(*platform);

  startUp(*state, argc, argv);
  loop->run();
  system->exitProcess(endOfRun(*state));
  std::_Exit(1);  // exitProcess() does not return on a real system
}

}  // namespace harkline
