#include "pinframe/platform/linux/linux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pinframe {

bool openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so open() hands out exactly this number.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened != -1) close(opened);
      return false;
    }
  }
  return true;
}

std::int32_t LinuxHost::parentPid() { return getppid(); }

bool LinuxHost::waitWritable(std::uint32_t micros) {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  // POLLERR, POLLHUP and POLLNVAL count as ready too: the write that follows reports them (a pipe
  // without reader ends the process there by SIGPIPE's default action).
  return poll(&out, 1, static_cast<int>(micros / 1000)) > 0;
}

Written LinuxHost::writeSome(std::string_view bytes) {
  const ssize_t wrote = write(STDOUT_FILENO, bytes.data(), bytes.size());
  if (wrote >= 0) return {static_cast<std::size_t>(wrote), false};
  const bool again = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  return {0, !again};
}

void LinuxHost::sleepMicros(std::uint32_t micros) { usleep(micros); }

}  // namespace pinframe
