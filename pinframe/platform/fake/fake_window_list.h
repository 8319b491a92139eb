#ifndef PINFRAME_PLATFORM_FAKE_FAKE_WINDOW_LIST_H_
#define PINFRAME_PLATFORM_FAKE_FAKE_WINDOW_LIST_H_

#include <deque>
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

// A parent that stays for `cyclesBeforeExit` parent checks and is then gone; records lines and
// sleeps.
class FakeHost : public Host {
 public:
  FakeHost(std::int32_t parent, int checksWhileAlive) : parent_(parent), alive_(checksWhileAlive) {}

  std::int32_t parentPid() override {
    ++checks;
    if (alive_ > 0) {
      --alive_;
      return parent_;
    }
    return 1;
  }
  void writeLine(std::string_view line) override { lines.emplace_back(line); }
  void sleepMicros(std::uint32_t micros) override { sleeps.push_back(micros); }

  std::vector<std::string> lines;
  std::vector<std::uint32_t> sleeps;
  int checks = 0;

 private:
  std::int32_t parent_;
  int alive_;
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
