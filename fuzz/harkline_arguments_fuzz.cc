// harkline's argument 1 from arbitrary bytes, against an oracle built on std::from_chars.
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "harkline/arguments.h"

namespace {

enum class Verdict { kRefused, kValue, kOutOfRange };

// What the argument rule means, without strtod: an optional sign, then a decimal number, "0x" and
// a hexadecimal number, or an infinity or nan spelling, and nothing else.
Verdict oracle(const std::string& text, double& value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::chars_format format = std::chars_format::general;
  if (text.size() - at >= 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    format = std::chars_format::hex;
    at += 2;
    // strtod reads "0x" with no hexadecimal digit or point after it as "0" followed by other
    // text.
    if (at == text.size() ||
        !(std::isxdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) {
      return Verdict::kRefused;
    }
  }
  // from_chars takes its own leading minus only; a second sign is no number.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) return Verdict::kRefused;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(first, last, value, format);
  if (parsed.ptr != last) return Verdict::kRefused;
  if (parsed.ec == std::errc::result_out_of_range) return Verdict::kOutOfRange;
  if (parsed.ec != std::errc()) return Verdict::kRefused;
  if (negative) value = -value;
  return Verdict::kValue;
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzcheck::require;
  // An argument cannot hold a NUL byte: it ends there.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  const std::optional<double> parsed = harkline::parseListeningTime(text.c_str());

  double expected = 0;
  const Verdict verdict = oracle(text, expected);
  switch (verdict) {
    case Verdict::kRefused:
      require(!parsed, "refused text is refused");
      break;
    case Verdict::kValue:
      require(parsed.has_value(), "a number is accepted");
      require(sameDouble(*parsed, expected), "the number is read exactly");
      break;
    case Verdict::kOutOfRange:
      require(parsed.has_value(), "an out-of-range number is accepted");
      require(std::isinf(*parsed) || std::fabs(*parsed) <= DBL_MIN,
              "out of range reads as infinity or as a value near zero");
      break;
  }

  const char* argv[] = {"harkline", text.c_str()};
  const harkline::Arguments arguments = harkline::readArguments(2, argv);
  require(arguments.streamMode == (text == "stream"), "only \"stream\" chooses stream mode");
  const double timeout = parsed.value_or(harkline::kDefaultListeningSecs);
  require(sameDouble(arguments.timeoutSecs, timeout), "the listening time is the argument's");
  return 0;
}
