// A stream caption line made from arbitrary recogniser bytes: what sEmit writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "harkline/line_output.h"
#include "harkline/platform/fake/fake_loop.h"
#include "harkline/platform/fake/fake_system.h"

namespace {

// Tab and category Zs, which holds the ordinary space and U+00A0. Line feed is a control character
// outside this set, and the harness checks for it separately.
bool captionSpace(utf8proc_int32_t c) {
  return c == 0x09 || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzcheck::require;
  // Without a first byte there is no tag, and size - 1 below would wrap around.
  if (size == 0) return 0;
  // Bytes 01 68 69 give tag "F" and text "hi".
  const std::string_view tag = (data[0] & 1) ? "F" : "P";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  harkline::FakeLoop loop;
  harkline::FakeSystem system(loop);
  harkline::sEmit(system, tag, text);
  const std::string& out = system.out();
  require(system.stdoutLines() == (out.empty() ? 0 : 1), "one line, handed over whole");
  require(system.err().empty(), "nothing on stderr");
  if (out.empty()) {
    require(harkline::cleanCaption(text).empty(), "a line for every text with content");
    return 0;
  }

  const std::string prefix = std::string(tag) + ":";
  // The extra 1 is the line feed: "F:\n" has size 3, which is not above 2 + 1.
  require(out.size() > prefix.size() + 1, "never an empty line");
  require(out.compare(0, prefix.size(), prefix) == 0, "line starts with its tag");
  require(out.back() == '\n', "line ends with a line feed");
  const std::string_view body(out.data() + prefix.size(), out.size() - prefix.size() - 1);
  require(body.find('\n') == std::string_view::npos, "no line feed inside");
  // Also demands valid UTF-8 of the body, even when the input was not.
  fuzzcheck::requireTrimmed(body, captionSpace);
  require(harkline::cleanCaption(body) == body, "cleaning is idempotent");
  // "a\nb" is searched as "a b", so a line feed turned into a space still counts as only trimmed.
  if (fuzzcheck::validUtf8(text)) {
    std::string flattened(text);
    for (char& c : flattened) {
      if (c == '\n') c = ' ';
    }
    require(flattened.find(body) != std::string::npos, "valid text is only trimmed");
  }
  return 0;
}
