/*
 * Polls one window and reports changes as text lines for as long as the parent process stays the
 * same. Each cycle tests the parent, turns the query result into a line, compares it with the last
 * line handled and writes it only when it differs, then sleeps. Malformed results collapse into
 * the same line as a missing window, so the loop itself has no error path. The parent is also
 * tested while a write makes no progress, which lets a stuck stdout end the loop.
 */
#include "pinframe/watcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pinframe {
namespace {

bool isTextKeyedDictionary(const Value& value) {
  if (value.kind != Value::Kind::kDictionary) return false;
  for (const auto& entry : value.entries) {
    if (entry.key.kind != Value::Kind::kText) return false;
  }
  return true;
}

// 2^63, the first double past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::optional<std::uint32_t> parseWindowNumber(const char* text) {
  const char* at = text;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  if (*at == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*at - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is. For
    // "4294967296" the ninth digit leaves 429496729, and the tenth makes 4294967296, one too many.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::int64_t n(const Value& bounds, std::string_view key) {
  double value = 0.0;
  if (!bounds.entries.empty()) {
    const Value* found = bounds.find(key);
    if (found != nullptr && found->kind == Value::Kind::kNumber) value = found->number;
  }
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Converting a double outside the target range is undefined, so the clamps come first. 2^63
  // itself does not fit but -2^63 does, hence >= here and < below.
  if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);  // -0.0 converts to 0
}

std::string boundsLine(const std::optional<Value>& result) {
  static const std::string kGone = "gone";
  if (!result || result->kind != Value::Kind::kArray || result->items.empty()) return kGone;
  // Later entries are checked too, although only the first is read: one bad entry makes the whole
  // result "gone".
  for (const Value& entry : result->items) {
    if (!isTextKeyedDictionary(entry)) return kGone;
  }
  const Value& window = result->items.front();
  const Value* bounds = window.find(kCGWindowBounds);
  if (bounds == nullptr || !isTextKeyedDictionary(*bounds)) return kGone;

  const Value* onScreen = window.find(kCGWindowIsOnscreen);
  const bool visible =
      onScreen != nullptr && onScreen->kind == Value::Kind::kNumber && onScreen->number != 0;

  std::string line;
  for (std::string_view key : {"X", "Y", "Width", "Height"}) {
    line += std::to_string(n(*bounds, key));
    line += ' ';
  }
  line += visible ? '1' : '0';
  return line;
}

bool writeRecord(Host& host, std::string_view line, std::int32_t parent) {
  std::string record(line);
  record += '\n';
  std::string_view rest = record;
  while (!rest.empty()) {
    // Waiting first keeps a blocking stdout from blocking the parent test: a record no longer
    // than a pipe's atomic size goes in whole once the pipe says it has room.
    if (host.waitWritable(kWriteWaitMicros)) {
      const Written written = host.writeSome(rest);
      if (written.failed) return true;
      if (written.count > 0) {
        rest.remove_prefix(std::min(written.count, rest.size()));
        continue;
      }
    }
    // Reached only when nothing was taken; a partial write goes straight back to waiting without a
    // parent test.
    if (host.parentPid() != parent) return false;
  }
  return true;
}

int watch(WindowList& windows, Host& host, std::uint32_t window, std::int32_t parent) {
  std::string last;
  while (host.parentPid() == parent) {
    {
      // Everything the query made lives in this scope and is released before the sleep.
      const std::string line = boundsLine(windows.describeWindow(window));
      // boundsLine does not return an empty line, so the first cycle differs from the initial
      // empty `last` and writes.
      if (line != last) {
        if (!writeRecord(host, line, parent)) return 0;
        // Also stored when stdout refused the line, so the same line is not tried again until
        // something changes.
        last = line;
      }
    }
    host.sleepMicros(kCycleSleepMicros);
  }
  return 0;
}

}  // namespace pinframe
