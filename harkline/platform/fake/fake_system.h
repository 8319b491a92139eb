#ifndef HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_

#include <optional>
#include <string>

#include "harkline/platform/fake/fake_loop.h"
#include "harkline/platform/system.h"

namespace harkline {

// Records what the program wrote. stdout's reader takes every line at once unless `readerStalled`
// is set; then lines wait in queued() until a flush, which in the real system waits until the
// reader takes them. With `stdoutFails` every stdout line is lost and the next flush reports it.
// exitProcess() records the status and stops the loop, and returns, so callers must not go on
// after calling it; a second exit is a defect the test sees. Lines still queued at the exit are
// lost, as they are when a real reader has stopped.
class FakeSystem : public System {
 public:
  explicit FakeSystem(FakeLoop& loop) : loop_(loop) {}

  void writeStdoutLine(std::string_view line) override {
    ++stdoutLines_;
    if (stdoutFails) {
      failed_ = true;
      return;
    }
    (readerStalled ? queued_ : out_).append(line);
  }
  bool flushStdout() override {
    ++flushes_;
    out_ += queued_;
    queued_.clear();
    const bool written = !failed_;
    failed_ = false;
    return written;
  }
  void writeStderrLine(std::string_view line) override { err_.append(line); }
  void exitProcess(int status) override {
    ++exits_;
    if (!status_) status_ = status;
    loop_.stop();
  }
  SystemVersion runningVersion() override { return version; }
  bool readStdinLine() override {
    ++stdinReads;
    if (stdinLines == 0) return false;
    --stdinLines;
    return true;
  }

  // stdout as the reader has seen it, and the lines a stalled reader has not taken.
  const std::string& out() const { return out_; }
  const std::string& queued() const { return queued_; }
  const std::string& err() const { return err_; }
  std::optional<int> status() const { return status_; }
  int exits() const { return exits_; }
  int stdoutLines() const { return stdoutLines_; }  // calls of writeStdoutLine()
  int flushes() const { return flushes_; }

  SystemVersion version{13, 0, 0};
  int stdinLines = 0;  // lines stdin holds before its end
  int stdinReads = 0;
  bool readerStalled = false;
  bool stdoutFails = false;

 private:
  FakeLoop& loop_;
  std::string out_;
  std::string queued_;
  std::string err_;
  std::optional<int> status_;
  int exits_ = 0;
  int stdoutLines_ = 0;
  int flushes_ = 0;
  bool failed_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_
