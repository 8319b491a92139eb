#ifndef HARKLINE_PLATFORM_FAKE_FAKE_PLATFORM_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_PLATFORM_H_

#include <vector>

#include "harkline/harkline.h"
#include "harkline/platform/fake/fake_audio.h"
#include "harkline/platform/fake/fake_loop.h"
#include "harkline/platform/fake/fake_speech.h"
#include "harkline/platform/fake/fake_system.h"
#include "harkline/platform/platform.h"

namespace harkline {

// Every fake wired together, with the program state on top. Tests script the fakes, then call
// start() with the command line.
struct FakePlatform {
  FakeLoop loop;
  FakeSystem system{loop};
  FakeSpeechService speech{loop};
  FakeAudioService audio{loop};
  Platform platform{loop, loop, speech, audio, system};
  Harkline h{platform};

  // What start-up will find: a recogniser or none, available or not, an engine that starts or not.
  void script(bool recognizerExists, bool recognizerAvailable, bool engineStarts) {
    speech.recognizerExists = recognizerExists;
    speech.recognizerAvailable = recognizerAvailable;
    audio.engineStarts = engineStarts;
  }

  void start(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "harkline");
    startUp(h, static_cast<int>(argv.size()), argv.data());
  }

  // The exit status the process ends with, once it has ended: through exitProcess(), or through
  // the end of a one-shot run. nullopt while it still runs.
  std::optional<int> exitStatus() {
    if (system.status()) return system.status();
    if (loop.stopped()) {
      if (!ran_) {
        ran_ = true;
        endStatus_ = endOfRun(h);
        system.flushStdout();  // the process exit flushes
      }
      return endStatus_;
    }
    return std::nullopt;
  }

 private:
  bool ran_ = false;
  int endStatus_ = 1;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_PLATFORM_H_
