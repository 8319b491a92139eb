#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_CPU_SHARE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_CPU_SHARE_H_

#include <algorithm>

namespace harkline {

// The share of a core that decoding has had lately: its CPU time over its wall time, as decaying
// sums of the calls that decoded. Below 1 the machine is busy with other work too, and decoding
// costs that much more wall time than CPU time. One per engine, decoder thread only.
class CpuShare {
 public:
  // `keep`: what is kept of the sums at each call (0.9: about the last ten calls count).
  explicit CpuShare(double keep) : keep_(keep) {}

  // A call that decoded took `wallSecs` of wall time and `cpuSecs` of the thread's CPU time.
  void add(double wallSecs, double cpuSecs) {
    wallSum_ = keep_ * wallSum_ + wallSecs;
    cpuSum_ = keep_ * cpuSum_ + std::min(wallSecs, cpuSecs);
  }

  // 1 before any call.
  double share() const { return wallSum_ > 0 ? cpuSum_ / wallSum_ : 1.0; }

 private:
  const double keep_;
  double wallSum_ = 0;
  double cpuSum_ = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_CPU_SHARE_H_
