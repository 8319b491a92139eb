#include "harkline/platform/linux/linux_system.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace harkline {

void LinuxSystem::writeStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void LinuxSystem::flushStdout() { std::fflush(stdout); }

void LinuxSystem::writeStderr(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

bool LinuxSystem::readStdinLine() {
  char chunk[4096];
  for (;;) {
    if (std::fgets(chunk, sizeof chunk, stdin) == nullptr) return false;
    if (std::strchr(chunk, '\n') != nullptr) return true;
  }
}

void LinuxSystem::exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

double LinuxWallClock::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace harkline
