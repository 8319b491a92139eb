#include "harkline/line_output.h"

#include <utf8proc.h>

#include <cstdlib>
#include <optional>

namespace harkline {
namespace {

constexpr utf8proc_int32_t kReplacement = 0xFFFD;

bool isCaptionSpace(utf8proc_int32_t c) {
  return c == 0x09 || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

bool isTranscriptionSpace(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

void appendCodePoint(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Decodes `text`, maps each code point through `map`, drops `isSpace` code points at both ends.
template <typename Map, typename IsSpace>
std::string clean(std::string_view text, Map map, IsSpace isSpace) {
  std::string out;
  out.reserve(text.size());
  std::size_t keptEnd = 0;  // end of the last code point that is not white space
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) {
      c = kReplacement;
      length = 1;
    }
    at += static_cast<std::size_t>(length);
    c = map(c);
    if (isSpace(c)) {
      if (!out.empty()) appendCodePoint(out, c);
      continue;
    }
    appendCodePoint(out, c);
    keptEnd = out.size();
  }
  out.resize(keptEnd);
  return out;
}

}  // namespace

std::string cleanCaption(std::string_view text) {
  return clean(
      text, [](utf8proc_int32_t c) { return c == 0x0A ? 0x20 : c; }, isCaptionSpace);
}

std::string trimTranscription(std::string_view text) {
  return clean(
      text, [](utf8proc_int32_t c) { return c; }, isTranscriptionSpace);
}

namespace {

// NFC of `text`, or nullopt when it is not valid UTF-8.
std::optional<std::string> normalized(std::string_view text) {
  utf8proc_uint8_t* nfc = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &nfc,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(nfc), static_cast<std::size_t>(length));
  std::free(nfc);
  return out;
}

}  // namespace

// Texts that are not valid UTF-8 are no Unicode strings; they are equal only byte for byte.
bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::optional<std::string> left = normalized(a);
  std::optional<std::string> right = normalized(b);
  return left && right && *left == *right;
}

void sEmit(System& system, std::string_view tag, std::string_view text) {
  const std::string cleaned = cleanCaption(text);
  if (cleaned.empty()) return;
  std::string line;
  line.reserve(tag.size() + 1 + cleaned.size() + 1);
  line.append(tag).append(":").append(cleaned).append("\n");
  system.writeStdoutLine(line);
}

std::string recognitionFailedReason(std::int64_t code) {
  return "recognition_failed_" + std::to_string(code);
}

void writeStreamError(System& system, std::string_view reason) {
  std::string line = "E:";
  line.append(reason).append("\n");
  system.writeStdoutLine(line);
  // The exit with status 1 follows, and it does not wait for stdout: this line has to be out first.
  system.flushStdout();
}

void writeOneShotError(System& system, std::string_view reason) {
  std::string line = "ERROR:";
  line.append(reason).append("\n");
  system.writeStderrLine(line);
}

}  // namespace harkline
