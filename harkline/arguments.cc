/*
 * Turns the command line into a listening time and a mode, with readArguments falling back to the
 * default time whenever parseListeningTime refuses argument 1.
 */
#include "harkline/arguments.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

namespace harkline {
namespace {

locale_t posixLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool startsWithWhiteSpace(const char* text) {
  return std::strchr("\t\n\v\f\r ", text[0]) != nullptr;  // also true for the empty text
}

}  // namespace

std::optional<double> parseListeningTime(const char* text) {
  // strtod_l skips leading white space itself, so " 7" would otherwise be read as 7.
  if (startsWithWhiteSpace(text)) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(text, &end, posixLocale());
  // The end pointer stays at the start when nothing was read, and stops at the "s" of "7s".
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

Arguments readArguments(int argc, const char* const* argv) {
  Arguments arguments;
  const char* first = argc >= 2 ? argv[1] : "10";
  arguments.timeoutSecs = parseListeningTime(first).value_or(kDefaultListeningSecs);
  arguments.streamMode = argc >= 2 && std::strcmp(argv[1], "stream") == 0;
  return arguments;
}

}  // namespace harkline
