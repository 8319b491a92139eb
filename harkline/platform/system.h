#ifndef HARKLINE_PLATFORM_SYSTEM_H_
#define HARKLINE_PLATFORM_SYSTEM_H_

#include <string_view>

namespace harkline {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// Process services: the standard streams and the process exit.
class System {
 public:
  virtual ~System() = default;

  // Main thread. Writes bytes as they are; results are not reported. stdout keeps the default
  // buffering until flushStdout(); stderr is unbuffered.
  virtual void writeStdout(std::string_view bytes) = 0;
  virtual void flushStdout() = 0;
  virtual void writeStderr(std::string_view bytes) = 0;

  // Any thread other than the main thread. Reads one line of stdin and discards it; blocks until
  // a line or the end comes. False at end of file or on a read error.
  virtual bool readStdinLine() = 0;

  // Any thread. Flushes stdout and ends the process with `status` at once, while other threads may
  // still run; destructors of process-wide objects do not run. Never returns on a real system.
  virtual void exitProcess(int status) = 0;

  // Any thread. The version of the running platform layer.
  virtual SystemVersion runningVersion() = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_SYSTEM_H_
