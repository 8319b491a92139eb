#ifndef HARKLINE_PLATFORM_EVENT_LOOP_H_
#define HARKLINE_PLATFORM_EVENT_LOOP_H_

#include <functional>

namespace harkline {

// The main loop: one thread (the main thread) runs every piece of work posted here, one at a time,
// so work posted here never overlaps other work posted here.
class EventLoop {
 public:
  using Work = std::function<void()>;

  virtual ~EventLoop() = default;

  // Any thread. Queues `work` to run on the main thread on a later turn, never inside this call.
  // Work posted from one thread runs in the order it was posted. Work still queued when the loop
  // stops never runs.
  virtual void post(Work work) = 0;

  // Main thread. Queues `work` for `seconds` from now on the monotonic clock. Zero, negative and
  // not-a-number delays are due at once (a delay that means nothing must not leave work waiting
  // forever); an infinite delay, or one beyond the clock's range, is never due. Work that falls due
  // together runs in posting order, after work posted earlier for an earlier deadline. Scheduled
  // work cannot be cancelled.
  virtual void postAfter(double seconds, Work work) = 0;

  // Main thread. Runs `tick` every `seconds` (> 0) for the life of the loop, first `seconds` from
  // now. Ticks keep their phase: after a pause longer than the period, one tick runs and the ticks
  // that were missed are dropped.
  virtual void repeatEvery(double seconds, Work tick) = 0;

  // Any thread. Runs `work` once on a thread of its own, outside the main loop; it may block for
  // the life of the process. The thread is never joined.
  virtual void runInBackground(Work work) = 0;

  // Main thread. Runs work until stop() is called; returns once the work calling stop() returns.
  virtual void run() = 0;

  // Main thread, from inside work. Makes run() return; nothing queued runs after that.
  virtual void stop() = 0;
};

// Wall-clock time, as seconds since the epoch. Unlike the loop's deadlines, it can jump when the
// clock is set. Any thread.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual double now() = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_EVENT_LOOP_H_
