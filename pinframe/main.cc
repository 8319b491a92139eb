#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pinframe/platform/linux/xcb_window_list.h"
#include "pinframe/watcher.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return 1;
  const std::optional<std::uint32_t> window = pinframe::parseWindowNumber(argv[1]);
  if (!window) return 1;
  const std::int32_t parent = getppid();
  pinframe::XcbWindowList windows;
  pinframe::LinuxHost host;
  std::exit(pinframe::watch(windows, host, *window, parent));
}
