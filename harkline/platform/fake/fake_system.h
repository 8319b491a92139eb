#ifndef HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_

#include <optional>
#include <string>

#include "harkline/platform/fake/fake_loop.h"
#include "harkline/platform/system.h"

namespace harkline {

// Records what the program wrote. exitProcess() records the status and stops the loop, and
// returns, so callers must not go on after calling it; a second exit is a defect the test sees.
class FakeSystem : public System {
 public:
  explicit FakeSystem(FakeLoop& loop) : loop_(loop) {}

  void writeStdout(std::string_view bytes) override { unflushed_.append(bytes); }
  void flushStdout() override {
    out_ += unflushed_;
    unflushed_.clear();
  }
  void writeStderr(std::string_view bytes) override { err_.append(bytes); }
  void exitProcess(int status) override {
    ++exits_;
    if (!status_) status_ = status;
    flushStdout();
    loop_.stop();
  }
  SystemVersion runningVersion() override { return version; }
  bool readStdinLine() override {
    ++stdinReads;
    if (stdinLines == 0) return false;
    --stdinLines;
    return true;
  }

  // stdout as the reader has seen it (flushed), and what is still buffered.
  const std::string& out() const { return out_; }
  const std::string& unflushed() const { return unflushed_; }
  const std::string& err() const { return err_; }
  std::optional<int> status() const { return status_; }
  int exits() const { return exits_; }

  SystemVersion version{13, 0, 0};
  int stdinLines = 0;  // lines stdin holds before its end
  int stdinReads = 0;

 private:
  FakeLoop& loop_;
  std::string out_;
  std::string unflushed_;
  std::string err_;
  std::optional<int> status_;
  int exits_ = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_SYSTEM_H_
