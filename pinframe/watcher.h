#ifndef PINFRAME_WATCHER_H_
#define PINFRAME_WATCHER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "pinframe/platform/window_list.h"

namespace pinframe {

inline constexpr std::uint32_t kCycleSleepMicros = 66000;
// While stdout cannot take a line, the parent is tested this often, so a parent that stops
// reading and goes away still ends the watcher within about one cycle.
inline constexpr std::uint32_t kWriteWaitMicros = kCycleSleepMicros;

// The window number an argument names, or nullopt when it is refused: an optional sign, then
// decimal digits only, at most 4294967295; after "-" only zeros.
std::optional<std::uint32_t> parseWindowNumber(const char* text);

// One bounds number: rounded to the nearest integer, halves away from zero, never negative zero.
// 0 when the bounds have no entries or nothing usable under `key`. Not-a-number counts as 0;
// values beyond the signed 64-bit range (infinities included) are clamped to it.
std::int64_t n(const Value& bounds, std::string_view key);

// The line a query result makes: "X Y Width Height OnScreen", or "gone".
std::string boundsLine(const std::optional<Value>& result);

// Writes `line` and a line feed to stdout as one whole record: waits while stdout cannot take it,
// retries interrupted writes and continues partial ones, and tests between waits that the parent
// is still `parent`. False when the parent went away before the record was written in full;
// true once it was, or once stdout refused it for good (the record is then dropped).
bool writeRecord(Host& host, std::string_view line, std::int32_t parent);

// Polls `window` until the parent process id differs from `parent`, writing a line each time what
// it sees changes. Returns the exit status: 0, also when the parent goes while a line waits.
int watch(WindowList& windows, Host& host, std::uint32_t window, std::int32_t parent);

}  // namespace pinframe

#endif  // PINFRAME_WATCHER_H_
