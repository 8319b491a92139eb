#ifndef HARKLINE_ARGUMENTS_H_
#define HARKLINE_ARGUMENTS_H_

#include <optional>

namespace harkline {

inline constexpr double kDefaultListeningSecs = 10;

// The listening time an argument names, or nullopt when it is not a number by the program's rule:
// no leading white space, strtod's forms under the POSIX locale (decimal, exponent, hexadecimal,
// infinity, nan), nothing after the number. Out-of-range numbers are taken as strtod returns them
// (infinity, or a value at or near zero), not refused.
std::optional<double> parseListeningTime(const char* text);

struct Arguments {
  double timeoutSecs = kDefaultListeningSecs;
  bool streamMode = false;
};

// Only argument 1 matters; later arguments are ignored.
Arguments readArguments(int argc, const char* const* argv);

}  // namespace harkline

#endif  // HARKLINE_ARGUMENTS_H_
