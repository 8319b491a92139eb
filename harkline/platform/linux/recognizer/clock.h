#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_CLOCK_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_CLOCK_H_

namespace harkline {

// The times the pipeline decides by: wall time, to pace partials and to tell whether decoding
// keeps up, and the decoder thread's CPU time, to tell a busy machine from a slow one. Called on
// the decoder thread only; never fails.
class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds on a steady clock, from any origin.
  virtual double nowSecs() = 0;

  // CPU seconds the calling thread has used.
  virtual double threadCpuSecs() = 0;
};

// The process's steady clock and the calling thread's CPU clock. One for the whole process.
Clock& realClock();

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_CLOCK_H_
