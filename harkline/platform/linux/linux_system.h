#ifndef HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_
#define HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_

#include "harkline/platform/event_loop.h"
#include "harkline/platform/system.h"

namespace harkline {

// The version this platform layer reports. 13.0.0 is the first version whose requests take the
// punctuation flag, so stream mode asks for it; the PocketSphinx recogniser has no punctuation
// model and records the flag without changing its text.
inline constexpr SystemVersion kLinuxLayerVersion{13, 0, 0};

// stdio for the standard streams; the process ends by _exit() after flushing, so no destructor of
// a process-wide object runs while the capture, decoder or watcher threads still use it.
class LinuxSystem : public System {
 public:
  void writeStdout(std::string_view bytes) override;
  void flushStdout() override;
  void writeStderr(std::string_view bytes) override;
  bool readStdinLine() override;
  void exitProcess(int status) override;
  SystemVersion runningVersion() override { return kLinuxLayerVersion; }
};

class LinuxWallClock : public WallClock {
 public:
  double now() override;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_LINUX_SYSTEM_H_
