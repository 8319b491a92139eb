/*
 * Passes lines from the pushing thread to a writer thread through a queue under one mutex. Two
 * counters, lines pushed and lines done, let a caller note the pushed count and wait until the
 * done count reaches it. The mutex is released around each write and poll.
 */
#include "harkline/platform/linux/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace harkline {
namespace {

// How often settle() looks again whether the descriptor still takes bytes while the writer is
// busy: a writer that filled the room left can block again without anyone being told.
constexpr std::chrono::milliseconds kSettleRecheck{10};

// Waits until `fd` may take bytes, or has failed or closed, so that the next write reports it.
void waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // After a write that took 4 of 10 bytes, the loop goes on with the other 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitWritable(fd);
      continue;
    }
    return false;
  }
  return true;
}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LineWriter::push(std::string_view line) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!inline_ && !thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  ++pushed_;
  if (inline_) {
    // Other threads can then enter settle() during a slow write. Since the line is done before
    // push() returns, a later flush() finds nothing to wait for.
    lock.unlock();
    const bool written = writeWhole(fd_, line);
    lock.lock();
    failed_ = failed_ || !written;
    ++done_;
    return;
  }
  queue_.emplace_back(line);
  work_.notify_one();
}

bool LineWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = pushed_;
  progress_.wait(lock, [&] { return done_ >= target; });
  const bool written = !failed_;
  failed_ = false;
  return written;
}

void LineWriter::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = pushed_;
  while (done_ < target) {
    lock.unlock();
    pollfd p{fd_, POLLOUT, 0};
    const bool takesBytes = poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0 &&
                            (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    lock.lock();
    // Gives up even if lines remain, so a reader that has stopped cannot hold up the exit.
    if (!takesBytes) return;
    progress_.wait_for(lock, kSettleRecheck, [&] { return done_ >= target; });
  }
}

void LineWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ is set. Testing the queue rather than the flag gets the
    // remaining lines written first.
    if (queue_.empty()) return;
    const std::string line = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const bool written = writeWhole(fd_, line);
    lock.lock();
    // Set under the same lock as the count, so a flush() that sees the line done also sees its
    // failure.
    failed_ = failed_ || !written;
    ++done_;
    progress_.notify_all();
  }
}

}  // namespace harkline
