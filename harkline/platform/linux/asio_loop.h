#ifndef HARKLINE_PLATFORM_LINUX_ASIO_LOOP_H_
#define HARKLINE_PLATFORM_LINUX_ASIO_LOOP_H_

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>

#include "harkline/platform/event_loop.h"

namespace harkline {

// The main loop on an Asio io_context run by the main thread. Deadlines live in one ordered queue
// served by a single steady_timer, so work due together runs in posting order.
class AsioLoop : public EventLoop {
 public:
  AsioLoop();

  void post(Work work) override;
  void postAfter(double seconds, Work work) override;
  void repeatEvery(double seconds, Work tick) override;
  void runInBackground(Work work) override;
  void run() override;
  void stop() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Key {
    Clock::time_point deadline;
    std::uint64_t sequence;
    bool operator<(const Key& other) const {
      return deadline != other.deadline ? deadline < other.deadline : sequence < other.sequence;
    }
  };

  void schedule(Clock::time_point deadline, Work work);
  void arm();
  void runDue();

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // Main thread only.
  asio::steady_timer wake_;
  std::map<Key, Work> deadlines_;
  std::uint64_t sequence_ = 0;
  bool stopped_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_ASIO_LOOP_H_
