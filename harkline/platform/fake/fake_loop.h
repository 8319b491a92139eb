#ifndef HARKLINE_PLATFORM_FAKE_FAKE_LOOP_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_LOOP_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "harkline/platform/event_loop.h"

namespace harkline {

// A main loop on a manual clock. Nothing runs until the test calls advance(); work then runs on
// the test's thread in (deadline, posting order), each piece at its own deadline. A repeating
// timer's next tick is queued when the previous one runs. post() may be called from any thread;
// the rest from the test's thread. The wall clock follows the manual clock plus an offset.
class FakeLoop : public EventLoop, public WallClock {
 public:
  static constexpr double kWallStart = 1'700'000'000.0;

  void post(Work work) override;
  void postAfter(double seconds, Work work) override;
  void repeatEvery(double seconds, Work tick) override;
  void runInBackground(Work work) override { background.push_back(std::move(work)); }
  void run() override { advance(0); }
  void stop() override {
    stopped_ = true;
    ++stops_;
  }

  double now() override { return kWallStart + now_ + wallOffset_; }

  // Moves the manual clock forward by `seconds`, running everything due on the way. Stops early
  // once stop() has been called.
  void advance(double seconds);

  // Moves the manual clock by `seconds` without running anything, as if the main thread had been
  // busy; what fell due runs at the next advance().
  void stall(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
  }

  // Moves the wall clock without moving deadlines (the clock being set).
  void shiftWallClock(double seconds) { wallOffset_ += seconds; }

  double elapsed() const { return now_; }
  bool stopped() const { return stopped_; }
  int stops() const { return stops_; }
  std::size_t pending();  // queued work, timer ticks included

  // Work handed to runInBackground(); the test runs it where it likes.
  std::vector<Work> background;

 private:
  struct Key {
    double deadline;
    std::uint64_t sequence;
    bool operator<(const Key& other) const {
      return deadline != other.deadline ? deadline < other.deadline : sequence < other.sequence;
    }
  };

  void schedule(double deadline, Work work);
  bool runOneDueBy(double limit);

  std::mutex mutex_;  // guards queue_, sequence_ and now_ against post() from other threads
  std::map<Key, Work> queue_;
  std::uint64_t sequence_ = 0;
  double now_ = 0;
  double wallOffset_ = 0;
  bool stopped_ = false;
  int stops_ = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_LOOP_H_
