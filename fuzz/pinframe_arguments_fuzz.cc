// pinframe's window number from arbitrary bytes, against a textual oracle.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "pinframe/watcher.h"

namespace {

// An optional sign and at least one decimal digit, at most 4294967295, and after "-" only zeros;
// decided on the text, without arithmetic that could overflow.
std::optional<std::uint32_t> oracle(const std::string& text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) at = 1;
  const std::string digits = text.substr(at);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t nonZero = digits.find_first_not_of('0');
  if (nonZero == std::string::npos) return 0u;
  if (negative) return std::nullopt;
  const std::string significant = digits.substr(nonZero);
  const std::string largest = "4294967295";
  if (significant.size() > largest.size()) return std::nullopt;
  if (significant.size() == largest.size() && significant > largest) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoull(significant));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An argument cannot hold a NUL byte: it ends there.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  fuzzcheck::require(pinframe::parseWindowNumber(text.c_str()) == oracle(text),
                     "the window number rule");
  return 0;
}
