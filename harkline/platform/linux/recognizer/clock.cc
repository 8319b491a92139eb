/*
 * Reads both of the pipeline's times from the system at each call and keeps no state between
 * calls, so one shared instance is enough.
 */
#include "harkline/platform/linux/recognizer/clock.h"

#include <time.h>

#include <chrono>

namespace harkline {
namespace {

class RealClock : public Clock {
 public:
  double nowSecs() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  double threadCpuSecs() override {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
};

}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

}  // namespace harkline
