#ifndef HARKLINE_LINE_OUTPUT_H_
#define HARKLINE_LINE_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "harkline/platform/system.h"

namespace harkline {

// Text cleaning works on code points. Bytes that are not valid UTF-8 become U+FFFD each, so every
// line the program writes is valid UTF-8 whatever the recogniser produced.

// A caption's text as a stream line carries it: line feeds become spaces, then spaces (general
// category Zs) and tabs are trimmed from both ends.
std::string cleanCaption(std::string_view text);

// A one-shot transcription as stored: trimmed at both ends of general category Z, U+0009 to
// U+000D and U+0085; line breaks inside stay.
std::string trimTranscription(std::string_view text);

// True when the two texts are the same Unicode string: canonically equivalent texts (compared in
// NFC) are equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Main thread. Hands "<tag>:<cleaned text>\n" to stdout as one line, or nothing when the cleaned
// text is empty. Never waits for the reader, so the loop's timers go on while stdout is blocked.
void sEmit(System& system, std::string_view tag, std::string_view text);

// "recognition_failed_" followed by the code in decimal.
std::string recognitionFailedReason(std::int64_t code);

// Stream-mode fatal line: "E:<reason>\n" on stdout; returns once it has been written (or stdout
// failed), so the exit with status 1 that follows keeps it as the last line.
void writeStreamError(System& system, std::string_view reason);

// One-shot error line: "ERROR:<reason>\n" on stderr.
void writeOneShotError(System& system, std::string_view reason);

}  // namespace harkline

#endif  // HARKLINE_LINE_OUTPUT_H_
