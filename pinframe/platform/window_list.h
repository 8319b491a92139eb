#ifndef PINFRAME_PLATFORM_WINDOW_LIST_H_
#define PINFRAME_PLATFORM_WINDOW_LIST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinframe {

// A value of a window description, as loose as a window list may hand it out: numbers, texts,
// arrays and dictionaries whose keys need not be texts.
struct Value {
  enum class Kind { kNumber, kText, kArray, kDictionary, kOther };

  Kind kind = Kind::kOther;
  double number = 0;
  std::string text;
  std::vector<Value> items;  // kArray
  struct Entry;
  std::vector<Entry> entries;  // kDictionary, in the order given

  static Value ofNumber(double n);
  static Value ofText(std::string t);
  static Value ofArray(std::vector<Value> items);
  static Value ofDictionary(std::vector<Entry> entries);

  // The value under the text key `key` of a dictionary, or nullptr.
  const Value* find(std::string_view key) const;
};

// One key and its value in a dictionary.
struct Value::Entry {
  Value key;
  Value value;
};

inline Value Value::ofNumber(double n) {
  Value v;
  v.kind = Kind::kNumber;
  v.number = n;
  return v;
}
inline Value Value::ofText(std::string t) {
  Value v;
  v.kind = Kind::kText;
  v.text = std::move(t);
  return v;
}
inline Value Value::ofArray(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kArray;
  v.items = std::move(items);
  return v;
}
inline Value Value::ofDictionary(std::vector<Entry> entries) {
  Value v;
  v.kind = Kind::kDictionary;
  v.entries = std::move(entries);
  return v;
}
inline const Value* Value::find(std::string_view key) const {
  for (const Entry& entry : entries) {
    if (entry.key.kind == Kind::kText && entry.key.text == key) return &entry.value;
  }
  return nullptr;
}

// Keys of a window description and of its bounds.
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowIsOnscreen = "kCGWindowIsOnscreen";

// The system's list of windows, asked about one window at a time. Single-threaded.
class WindowList {
 public:
  virtual ~WindowList() = default;

  // Describes window `window` as an array whose first entry is the window's description: under
  // kCGWindowBounds a dictionary with "X", "Y", "Width" and "Height" (numbers, in screen
  // coordinates), under kCGWindowIsOnscreen a number that is non-zero when the window is on screen.
  // nullopt when the window cannot be described (no such window, an error, no connection). The
  // caller owns the result; nothing of it outlives the call's cycle.
  virtual std::optional<Value> describeWindow(std::uint32_t window) = 0;
};

// What one write to stdout did.
struct Written {
  std::size_t count = 0;  // bytes stdout took; 0 when it would block or the call was interrupted
  bool failed = false;    // stdout refuses the bytes for good (closed, broken, not writable)
};

// Process services of the watcher's single thread.
class Host {
 public:
  virtual ~Host() = default;

  // The current parent process id.
  virtual std::int32_t parentPid() = 0;

  // Waits at most `micros` for stdout to take bytes. True when a write may now make progress or
  // report a failure; false when the time ran out or the wait was interrupted.
  virtual bool waitWritable(std::uint32_t micros) = 0;

  // One write of `bytes` to stdout. May take fewer bytes than given (an interrupted or
  // non-blocking write); a write of at most 4096 bytes made after waitWritable said true does
  // not block on a pipe. The caller keeps `bytes`; nothing of it is held after the call.
  virtual Written writeSome(std::string_view bytes) = 0;

  virtual void sleepMicros(std::uint32_t micros) = 0;
};

}  // namespace pinframe

#endif  // PINFRAME_PLATFORM_WINDOW_LIST_H_
