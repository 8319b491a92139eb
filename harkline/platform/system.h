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

  // Main thread. Hands one whole line (its line feed included) to stdout and returns at once,
  // whether or not the reader takes it: lines reach stdout in the order given, each written whole,
  // and a reader that is slow or stops reading never holds up the caller.
  virtual void writeStdoutLine(std::string_view line) = 0;

  // Main thread. Waits, however long the reader takes, until every line given so far has been
  // written or has failed. True when every line given since the previous flush was written in
  // full; false when stdout failed (full device, reader gone with SIGPIPE ignored, closed).
  virtual bool flushStdout() = 0;

  // Main thread. Writes one whole line to stderr before returning, waiting for a slow reader. A
  // line that cannot be written is lost; nothing is reported.
  virtual void writeStderrLine(std::string_view line) = 0;

  // Any thread other than the main thread. Reads one line of stdin and discards it; blocks until
  // a line or the end comes. False at end of file or on a read error.
  virtual bool readStdinLine() = 0;

  // Any thread. Ends the process with `status` at once, while other threads may still run;
  // destructors of process-wide objects do not run. Lines given to stdout are written first only
  // as far as stdout takes them without waiting: the end never waits for a reader that has stopped
  // reading, so a caller whose lines must arrive calls flushStdout() first. Never returns on a real
  // system.
  virtual void exitProcess(int status) = 0;

  // Any thread. The version of the running platform layer.
  virtual SystemVersion runningVersion() = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_SYSTEM_H_
