// Runs pinframe's cycle over the real X11 window list without the 66 ms sleep, side by side with
// a minimal baseline that makes one get_geometry round trip per cycle, and prints CPU per cycle of
// both, and the RSS after 100 cycles and after all of them.
//
// Usage: pinframe_cycles WINDOW [CYCLES]   (DISPLAY names the X server)

#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pinframe/platform/linux/xcb_window_list.h"
#include "pinframe/watcher.h"

namespace {

double cpuSecs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// A host whose parent goes away after `cycles` cycles, that does not sleep and counts lines.
class CountingHost : public pinframe::Host {
 public:
  explicit CountingHost(long cycles) : left_(cycles) {}
  std::int32_t parentPid() override {
    if (left_ == total_ - 100) rssAfter100 = rssKb();
    return left_-- > 0 ? 1 : 0;
  }
  bool waitWritable(std::uint32_t) override { return true; }
  pinframe::Written writeSome(std::string_view bytes) override {
    lines += bytes.empty() ? 0 : 1;
    return {bytes.size(), false};
  }
  void sleepMicros(std::uint32_t) override {}

  long lines = 0;
  long rssAfter100 = -1;
  long total_ = 0;

 private:
  long left_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pinframe_cycles WINDOW [CYCLES]\n");
    return 2;
  }
  const std::uint32_t window = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const long cycles = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;

  pinframe::XcbWindowList windows;
  CountingHost host(cycles);
  host.total_ = cycles;
  const double before = cpuSecs();
  pinframe::watch(windows, host, window, 1);
  const double cycleCpu = (cpuSecs() - before) / static_cast<double>(cycles);
  const long rssEnd = rssKb();

  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  const double baseStart = cpuSecs();
  for (long i = 0; i < cycles; ++i) {
    std::free(xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr));
  }
  const double baseCpu = (cpuSecs() - baseStart) / static_cast<double>(cycles);
  xcb_disconnect(xcb);

  const double perHour15Hz = cycleCpu * 15 * 3600;
  std::printf("cycles: %ld, lines written: %ld\n", cycles, host.lines);
  std::printf("CPU per cycle: %.1f us (one-request baseline %.1f us, ratio %.2f)\n", cycleCpu * 1e6,
              baseCpu * 1e6, cycleCpu / baseCpu);
  std::printf("CPU per hour at 15 Hz: %.1f s (%.3f %% of a core)\n", perHour15Hz,
              perHour15Hz / 36.0);
  std::printf("RSS after 100 cycles: %ld kB, after %ld: %ld kB\n", host.rssAfter100, cycles,
              rssEnd);
  return 0;
}
