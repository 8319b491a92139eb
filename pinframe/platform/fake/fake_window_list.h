#ifndef PINFRAME_PLATFORM_FAKE_FAKE_WINDOW_LIST_H_
#define PINFRAME_PLATFORM_FAKE_FAKE_WINDOW_LIST_H_

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "pinframe/platform/window_list.h"

namespace pinframe {

// Hands out scripted query results, one per cycle; the last one repeats.
class ScriptedWindowList : public WindowList {
 public:
  explicit ScriptedWindowList(std::vector<std::optional<Value>> results)
      : results_(std::move(results)) {}

  std::optional<Value> describeWindow(std::uint32_t window) override {
    windows.push_back(window);
    if (results_.empty()) return std::nullopt;
    std::optional<Value> result = results_.front();
    if (results_.size() > 1) results_.erase(results_.begin());
    return result;
  }

  std::vector<std::uint32_t> windows;  // the window asked about, per query

 private:
  std::vector<std::optional<Value>> results_;
};

// How stdout answers one wait and the write after it.
struct StdoutTurn {
  bool ready = true;  // false: the wait runs out and no write follows
  std::size_t takes = std::numeric_limits<std::size_t>::max();  // 0: would block or interrupted
  bool fails = false;                                           // the write is refused for good
};

// A parent that stays for `checksWhileAlive` parent checks and is then gone; a stdout that answers
// the scripted turns in order and then takes everything at once. Records every call in `calls`,
// the bytes stdout took in `out` and the complete lines among them in `lines`.
class FakeHost : public Host {
 public:
  FakeHost(std::int32_t parent, int checksWhileAlive) : parent_(parent), alive_(checksWhileAlive) {}

  std::int32_t parentPid() override {
    ++checks;
    calls.emplace_back("parent");
    if (alive_ > 0) {
      --alive_;
      return parent_;
    }
    return 1;
  }
  bool waitWritable(std::uint32_t micros) override {
    waits.push_back(micros);
    turn_ = StdoutTurn{};
    if (!turns.empty()) {
      turn_ = turns.front();
      turns.pop_front();
    }
    calls.emplace_back(turn_.ready ? "ready" : "busy");
    return turn_.ready;
  }
  Written writeSome(std::string_view bytes) override {
    if (turn_.fails) {
      calls.emplace_back("refused");
      return {0, true};
    }
    const std::size_t taken = std::min(turn_.takes, bytes.size());
    calls.push_back("wrote " + std::to_string(taken));
    out.append(bytes.substr(0, taken));
    for (std::size_t end; (end = out.find('\n', lineStart_)) != std::string::npos;
         lineStart_ = end + 1) {
      lines.push_back(out.substr(lineStart_, end - lineStart_));
    }
    turn_ = StdoutTurn{};
    return {taken, false};
  }
  void sleepMicros(std::uint32_t micros) override {
    sleeps.push_back(micros);
    calls.emplace_back("sleep");
  }

  std::deque<StdoutTurn> turns;
  std::vector<std::string> calls;
  std::string out;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> waits;
  std::vector<std::uint32_t> sleeps;
  int checks = 0;

 private:
  std::int32_t parent_;
  int alive_;
  StdoutTurn turn_;
  std::size_t lineStart_ = 0;
};

// A window description as the window list gives it.
inline Value window(std::vector<Value::Entry> bounds, std::optional<Value> onScreen) {
  std::vector<Value::Entry> entries;
  entries.push_back(
      {Value::ofText(std::string(kCGWindowBounds)), Value::ofDictionary(std::move(bounds))});
  if (onScreen) entries.push_back({Value::ofText(std::string(kCGWindowIsOnscreen)), *onScreen});
  return Value::ofArray({Value::ofDictionary(std::move(entries))});
}

inline Value rect(double x, double y, double width, double height, bool onScreen) {
  return window({{Value::ofText("X"), Value::ofNumber(x)},
                 {Value::ofText("Y"), Value::ofNumber(y)},
                 {Value::ofText("Width"), Value::ofNumber(width)},
                 {Value::ofText("Height"), Value::ofNumber(height)}},
                Value::ofNumber(onScreen ? 1 : 0));
}

}  // namespace pinframe

#endif  // PINFRAME_PLATFORM_FAKE_FAKE_WINDOW_LIST_H_
