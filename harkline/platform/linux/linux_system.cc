/*
 * Maps the program's standard streams, exit and wall clock onto Linux calls. Lines for stdout pass
 * through one LineWriter, which is settled just before the process ends, while stderr lines bypass
 * it. Input is read only to learn that a line has arrived; its text is dropped.
 */
#include "harkline/platform/linux/linux_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace harkline {

bool makeStandardDescriptorsValid() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so open() gives exactly `fd`.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened == -1) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

void LinuxSystem::writeStdoutLine(std::string_view line) { stdout_.push(line); }

bool LinuxSystem::flushStdout() { return stdout_.flush(); }

void LinuxSystem::writeStderrLine(std::string_view line) { writeWhole(STDERR_FILENO, line); }

bool LinuxSystem::readStdinLine() {
  char chunk[4096];
  for (;;) {
    if (std::fgets(chunk, sizeof chunk, stdin) == nullptr) return false;
    // fgets() stores at most 4095 characters a call, so a line of 5000 takes two rounds. Text that
    // ends without a newline gives false.
    if (std::strchr(chunk, '\n') != nullptr) return true;
  }
}

void LinuxSystem::exitProcess(int status) {
  stdout_.settle();
  _exit(status);
}

double LinuxWallClock::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace harkline
