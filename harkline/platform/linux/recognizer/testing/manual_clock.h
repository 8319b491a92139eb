#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_MANUAL_CLOCK_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_MANUAL_CLOCK_H_

#include "harkline/platform/linux/recognizer/clock.h"

namespace harkline::scripted {

// A clock that moves only when told. Never reads the real one.
class ManualClock : public Clock {
 public:
  double nowSecs() override { return now_; }
  double threadCpuSecs() override { return cpu_; }
  void advance(double wallSecs, double cpuSecs) {
    now_ += wallSecs;
    cpu_ += cpuSecs;
  }

 private:
  double now_ = 0;
  double cpu_ = 0;
};

}  // namespace harkline::scripted

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_MANUAL_CLOCK_H_
