#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pinframe/platform/linux/linux_host.h"
#include "pinframe/platform/linux/xcb_window_list.h"
#include "pinframe/watcher.h"

int main(int argc, char** argv) {
  // Before anything can take descriptor 0, 1 or 2: a parent that started us with stdout closed
  // would otherwise have its lines written into the X connection.
  if (!pinframe::openStandardDescriptors()) return 1;
  // Lines leave in one write each through LinuxHost; stdio keeps line buffering all the same, so
  // nothing written through it could wait in a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return 1;
  const std::optional<std::uint32_t> window = pinframe::parseWindowNumber(argv[1]);
  if (!window) return 1;
  const std::int32_t parent = getppid();
  pinframe::XcbWindowList windows;
  pinframe::LinuxHost host;
  std::exit(pinframe::watch(windows, host, *window, parent));
}
