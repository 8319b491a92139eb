#ifndef HARKLINE_PLATFORM_LINUX_LINE_WRITER_H_
#define HARKLINE_PLATFORM_LINUX_LINE_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace harkline {

// Writes all of `bytes` to `fd` with write(2), waiting for a slow reader: a short write goes on
// with the rest, EINTR is retried, and EAGAIN from a descriptor in non-blocking mode (which the
// parent may have set on the pipe it shares with us) waits in poll() for room instead of
// dropping the bytes. Any thread. False when the descriptor fails (EPIPE with SIGPIPE ignored,
// ENOSPC, EBADF, ...); the bytes written before the failure stay written.
bool writeWhole(int fd, std::string_view bytes);

// Writes lines to one descriptor in the order they were pushed, each whole, on a thread of its
// own, so that whoever pushes never waits for the reader. The queue holds only the text that the
// reader has not taken yet. The thread starts with the first line.
class LineWriter {
 public:
  // `fd` stays open and owned by the caller for the writer's whole life.
  explicit LineWriter(int fd) : fd_(fd) {}
  // Waits until every pushed line has been written or has failed, then ends the thread. The
  // program itself never destroys its writer; this is for tests, whose readers drain the pipe.
  ~LineWriter();

  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // One thread at a time (the program's main thread). Queues `line` and returns at once.
  void push(std::string_view line);

  // The thread that pushes. Waits until every line pushed so far has been written or has failed,
  // however long the reader takes. True when every line since the previous flush() was written in
  // full.
  bool flush();

  // Any thread, on the way out of the process. Waits for the lines pushed so far only while the
  // descriptor takes bytes at once; returns as soon as a write would have to wait for the reader
  // (a full pipe nobody drains), or when the descriptor has failed or closed. A line that was
  // still waiting is then lost, and may be torn only if it is longer than the room left in the
  // pipe.
  void settle();

 private:
  void run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable work_;      // the thread waits for lines
  std::condition_variable progress_;  // flush() and settle() wait for lines to be done
  std::deque<std::string> queue_;
  std::uint64_t pushed_ = 0;
  std::uint64_t done_ = 0;  // lines written or failed
  bool failed_ = false;     // a line failed since the last flush()
  bool stopping_ = false;
  bool inline_ = false;  // no thread could be started: push() writes itself
  std::thread thread_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_LINE_WRITER_H_
