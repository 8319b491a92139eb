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

// Main thread. Writes "<tag>:<cleaned text>\n" to stdout and flushes, or nothing when the cleaned
// text is empty.
void sEmit(System& system, std::string_view tag, std::string_view text);

// "recognition_failed_" followed by the code in decimal.
std::string recognitionFailedReason(std::int64_t code);

// Stream-mode fatal line: "E:<reason>\n" on stdout, flushed.
void writeStreamError(System& system, std::string_view reason);

// One-shot error line: "ERROR:<reason>\n" on stderr.
void writeOneShotError(System& system, std::string_view reason);

}  // namespace harkline

#endif  // HARKLINE_LINE_OUTPUT_H_
