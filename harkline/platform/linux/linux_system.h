#ifndef HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_
#define HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_

#include <unistd.h>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/linux/line_writer.h"
#include "harkline/platform/system.h"

namespace harkline {

// The version this platform layer reports. 13.0.0 is the first version whose requests take the
// punctuation flag, so stream mode asks for it: Whisper then punctuates; PocketSphinx has no
// punctuation model and its text stays as it is.
inline constexpr SystemVersion kLinuxLayerVersion{13, 0, 0};

// First thing in main(), before anything opens a descriptor: opens /dev/null onto each of 0, 1
// and 2 that the parent left closed. Otherwise the first descriptor the program opens (the main
// loop's) would take that number, and the program would write its lines into it or read stdin
// from it. False when /dev/null cannot be opened.
bool makeStandardDescriptorsValid();

// stdout through a LineWriter (write(2), no stdio buffer, so no exit waits on a stdio lock that a
// blocked write holds), stderr written whole in place, stdin through stdio on the watcher's
// thread. The process ends by _exit(), so no destructor of a process-wide object runs while the
// capture, decoder or watcher threads still use it.
class LinuxSystem : public System {
 public:
  void writeStdoutLine(std::string_view line) override;
  bool flushStdout() override;
  void writeStderrLine(std::string_view line) override;
  bool readStdinLine() override;
  void exitProcess(int status) override;
  SystemVersion runningVersion() override { return kLinuxLayerVersion; }

 private:
  LineWriter stdout_{STDOUT_FILENO};
};

class LinuxWallClock : public WallClock {
 public:
  double now() override;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_
