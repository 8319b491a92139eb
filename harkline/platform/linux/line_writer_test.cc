#include "harkline/platform/linux/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace harkline {
namespace {

// A pipe whose write end plays our stdout. Closes what is still open.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    in = fds[0];
    out = fds[1];
  }
  ~Pipe() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }

  void setNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
  }

  // Fills the pipe to capacity, so that the next write blocks or meets EAGAIN; returns the bytes.
  std::string fill() {
    const int flags = fcntl(out, F_GETFL);
    fcntl(out, F_SETFL, flags | O_NONBLOCK);
    std::string filled;
    const std::string chunk(4096, 'x');
    for (;;) {
      const ssize_t n = write(out, chunk.data(), chunk.size());
      if (n <= 0) break;
      filled.append(chunk, 0, static_cast<std::size_t>(n));
    }
    // A last byte at a time, in case the final page took only part of the chunk.
    while (write(out, "x", 1) == 1) filled += 'x';
    fcntl(out, F_SETFL, flags);
    return filled;
  }

  // Reads `count` bytes, in small pieces as a slow reader does.
  std::string read(std::size_t count) {
    std::string got;
    char piece[512];
    while (got.size() < count) {
      const ssize_t n = ::read(in, piece, std::min(sizeof piece, count - got.size()));
      if (n <= 0) break;
      got.append(piece, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Everything the pipe holds now, without waiting.
  std::string readAvailable() {
    setNonBlocking(in, true);
    std::string got;
    char piece[4096];
    for (;;) {
      const ssize_t n = ::read(in, piece, sizeof piece);
      if (n <= 0) break;
      got.append(piece, static_cast<std::size_t>(n));
    }
    setNonBlocking(in, false);
    return got;
  }

  int in = -1;
  int out = -1;
};

std::string numberedLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "F:line " + std::to_string(i) + "\n";
  return lines;
}

// Given a pipe already full, in blocking and in non-blocking mode: push() returns at once, and a
// slow reader then gets every line, whole and in order, after what was there; flush() is true.
TEST(LineWriter, LinesWaitForAFullPipeInOrderWithoutHoldingUpThePusher) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    Pipe p;
    const std::string filler = p.fill();
    if (nonBlocking) p.setNonBlocking(p.out, true);
    const std::string lines = numberedLines(2000);  // more than the pipe holds
    LineWriter writer(p.out);
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::size_t end = lines.find('\n', at) + 1;
      writer.push(std::string_view(lines).substr(at, end - at));
      at = end;
    }
    std::string got;
    std::thread reader([&] { got = p.read(filler.size() + lines.size()); });
    EXPECT_TRUE(writer.flush());
    reader.join();
    EXPECT_EQ(got.substr(0, filler.size()), filler);
    EXPECT_EQ(got.substr(filler.size()), lines);
  }
}

// A line longer than the pipe on a non-blocking descriptor: short writes and EAGAIN both happen.
TEST(WriteWhole, ALongLineOnANonBlockingPipeArrivesWhole) {
  Pipe p;
  p.setNonBlocking(p.out, true);
  std::string line(300000, 'a');
  for (std::size_t i = 0; i < line.size(); i += 7) line[i] = static_cast<char>('a' + i % 26);
  line += '\n';
  std::string got;
  std::thread reader([&] { got = p.read(line.size()); });
  EXPECT_TRUE(writeWhole(p.out, line));
  reader.join();
  EXPECT_EQ(got, line);
}

// Given stdout that cannot take the line: flush() says so once, and the next flush starts afresh.
TEST(LineWriter, FlushReportsAFailedLine) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);  // a parent may start us so: the write gives EPIPE
  struct Case {
    const char* name;
    int fd;
  };
  Pipe gone;
  close(gone.in);
  gone.in = -1;
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const Case& c : {Case{"/dev/full", full}, Case{"reader gone", gone.out}}) {
    SCOPED_TRACE(c.name);
    LineWriter writer(c.fd);
    writer.push("F:lost\n");
    EXPECT_FALSE(writer.flush());
    EXPECT_TRUE(writer.flush());
  }
  close(full);
  sigaction(SIGPIPE, &old, nullptr);
}

// Given nobody reading a full pipe, settle() returns with the line still waiting; given room, it
// returns only once the lines are in the pipe.
TEST(LineWriter, SettleWaitsOnlyWhileThePipeTakesBytes) {
  Pipe blocked;
  const std::string filler = blocked.fill();
  {
    LineWriter writer(blocked.out);
    writer.push("F:waiting\n");
    writer.settle();
    EXPECT_EQ(blocked.read(filler.size()), filler);
    EXPECT_EQ(blocked.read(10), "F:waiting\n");  // written after all, once there was room
  }

  Pipe open;
  LineWriter writer(open.out);
  const std::string lines = numberedLines(50);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at) + 1;
    writer.push(std::string_view(lines).substr(at, end - at));
    at = end;
  }
  writer.settle();
  EXPECT_EQ(open.readAvailable(), lines);
}

}  // namespace
}  // namespace harkline
