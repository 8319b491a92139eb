#ifndef FUZZ_FUZZ_CHECKS_H_
#define FUZZ_FUZZ_CHECKS_H_

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzcheck {

// A broken promise: says which and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline void require(bool holds, const char* promise) {
  if (!holds) fail(promise);
}

// Calls `each` with every code point of `text` up to the first byte that is not valid UTF-8;
// false when there is such a byte.
template <typename Each>
bool decode(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) return false;
    each(c);
    at += static_cast<std::size_t>(length);
  }
  return true;
}

inline bool validUtf8(std::string_view text) {
  return decode(text, [](utf8proc_int32_t) {});
}

// Requires `text` to be valid UTF-8, not empty, and to start and end with a code point outside
// the set `isSpace` names.
template <typename IsSpace>
void requireTrimmed(std::string_view text, IsSpace isSpace) {
  require(!text.empty(), "not empty");
  utf8proc_int32_t first = -1;
  utf8proc_int32_t last = -1;
  require(decode(text,
                 [&](utf8proc_int32_t c) {
                   if (first < 0) first = c;
                   last = c;
                 }),
          "valid UTF-8");
  require(!isSpace(first) && !isSpace(last), "no white space at either end");
}

}  // namespace fuzzcheck

#endif  // FUZZ_FUZZ_CHECKS_H_
