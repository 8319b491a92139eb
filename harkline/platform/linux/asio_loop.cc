/*
 * Drives the program's main loop with Asio. Immediate work goes straight to the io_context, while
 * delayed and repeating work waits in a map that one timer serves, set for the earliest deadline.
 */
#include "harkline/platform/linux/asio_loop.h"

#include <asio/post.hpp>
#include <cmath>
#include <memory>
#include <thread>

namespace harkline {
namespace {

// Longer delays than this (about 30 years) are never due, like infinite ones.
constexpr double kLongestDelaySecs = 1e9;

}  // namespace

// The work guard keeps run() from returning while nothing is queued.
AsioLoop::AsioLoop() : guard_(asio::make_work_guard(context_)), wake_(context_) {}

void AsioLoop::post(Work work) { asio::post(context_, std::move(work)); }

void AsioLoop::postAfter(double seconds, Work work) {
  // The limit also keeps the conversion below in range: 1e9 s is 1e18 ns, while a signed 64-bit
  // count ends near 9.2e18.
  if (seconds >= kLongestDelaySecs) return;
  const auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0.0));  // NaN counts as 0
  schedule(Clock::now() + delay, std::move(work));
}

void AsioLoop::repeatEvery(double seconds, Work tick) {
  struct Repeat {
    AsioLoop* loop;
    Clock::duration period;
    Clock::time_point next;
    Work tick;
    void arm(std::shared_ptr<Repeat> self) {
      loop->schedule(next, [self] {
        const Clock::time_point now = Clock::now();
        while (self->next <= now) self->next += self->period;  // drop missed ticks
        self->arm(self);
        self->tick();
      });
    }
  };
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto repeat =
      std::make_shared<Repeat>(Repeat{this, period, Clock::now() + period, std::move(tick)});
  repeat->arm(repeat);
}

void AsioLoop::runInBackground(Work work) { std::thread(std::move(work)).detach(); }

void AsioLoop::run() { context_.run(); }

void AsioLoop::stop() {
  // context_.stop() does not interrupt a handler already running, so runDue() needs this flag to
  // leave its loop.
  stopped_ = true;
  context_.stop();
}

void AsioLoop::schedule(Clock::time_point deadline, Work work) {
  const bool earliest = deadlines_.empty() || deadline < deadlines_.begin()->first.deadline;
  deadlines_.emplace(Key{deadline, sequence_++}, std::move(work));
  if (earliest) arm();
}

void AsioLoop::arm() {
  // Setting a new expiry cancels the wait in progress; its handler gets an error and does nothing.
  wake_.expires_at(deadlines_.begin()->first.deadline);
  wake_.async_wait([this](const asio::error_code& error) {
    if (!error) runDue();
  });
}

void AsioLoop::runDue() {
  while (!stopped_ && !deadlines_.empty() && deadlines_.begin()->first.deadline <= Clock::now()) {
    Work work = std::move(deadlines_.begin()->second);
    // Removed before it runs, since the work may schedule an entry that becomes the new first one.
    deadlines_.erase(deadlines_.begin());
    work();
  }
  if (!stopped_ && !deadlines_.empty()) arm();
}

}  // namespace harkline
