/*
 * Runs queued work against a clock that moves only when told to. Immediate, delayed and repeating
 * work share one map ordered by deadline, then by sequence number; advance() takes the earliest
 * entry again and again, setting the clock to its deadline before running it.
 */
#include "harkline/platform/fake/fake_loop.h"

#include <cmath>
#include <limits>
#include <memory>

namespace harkline {

void FakeLoop::schedule(double deadline, Work work) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.emplace(Key{deadline, sequence_++}, std::move(work));
}

void FakeLoop::post(Work work) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.emplace(Key{now_, sequence_++}, std::move(work));
}

void FakeLoop::postAfter(double seconds, Work work) {
  if (seconds == std::numeric_limits<double>::infinity()) return;
  schedule(now_ + (seconds > 0 ? seconds : 0.0), std::move(work));  // NaN counts as 0
}

void FakeLoop::repeatEvery(double seconds, Work tick) {
  struct Repeat {
    FakeLoop* loop;
    double period;
    double next;
    Work tick;
    void arm(std::shared_ptr<Repeat> self) {
      // The queued work holds `self`, so the queue keeps the Repeat alive between ticks. The
      // period must be above zero, or the catch-up loop never gets past now_.
      loop->schedule(next, [self] {
        while (self->next <= self->loop->now_) self->next += self->period;  // drop missed ticks
        self->arm(self);
        self->tick();
      });
    }
  };
  auto repeat = std::make_shared<Repeat>(Repeat{this, seconds, now_ + seconds, std::move(tick)});
  repeat->arm(repeat);
}

std::size_t FakeLoop::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

bool FakeLoop::runOneDueBy(double limit) {
  Work work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto first = queue_.begin();
    if (first == queue_.end() || first->first.deadline > limit) return false;
    // After stall() a deadline can lie behind the clock; max() keeps time from running backwards.
    now_ = std::max(now_, first->first.deadline);
    work = std::move(first->second);
    queue_.erase(first);
  }
  // Runs with the mutex released, because work may call post(), which locks it again.
  work();
  return true;
}

void FakeLoop::advance(double seconds) {
  const double target = now_ + seconds;
  while (!stopped_ && runOneDueBy(target)) {
  }
  if (!stopped_) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::max(now_, target);
  }
}

}  // namespace harkline
