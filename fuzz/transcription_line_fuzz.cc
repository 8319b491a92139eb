// A whole one-shot run whose recogniser ends with an arbitrary final transcription.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "harkline/line_output.h"
#include "harkline/platform/fake/fake_platform.h"

namespace {

// U+0009 to U+000D and U+0085 are listed by hand because Unicode files them as control characters,
// outside the separator categories tested below. Unlike captionSpace, this set includes line
// breaks.
bool transcriptionSpace(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzcheck::require;
  // The explicit size keeps NUL bytes inside the text.
  const std::string text(reinterpret_cast<const char*>(data), size);

  harkline::FakePlatform run;
  run.speech.answerOnThread = false;
  // "5" is not "stream", so this is a one-shot run.
  run.start({"5"});
  // The gate only posts the start of listening, so the loop has to run before there is a task to
  // answer.
  run.loop.advance(1);
  run.speech.task().final(text);
  // Runs posted work with no time passing, so the watchdog at 5 + 20 seconds cannot be what ends
  // the run.
  run.loop.advance(0);
  const std::optional<int> status = run.exitStatus();
  require(status.has_value(), "the run ends at the final result");
  const std::string& out = run.system.out();
  const std::string trimmed = harkline::trimTranscription(text);
  if (trimmed.empty()) {
    require(*status == 1 && out.empty(), "a blank transcription writes nothing, status 1");
    require(run.system.err().empty(), "a blank transcription is no error line");
    return 0;
  }
  require(*status == 0, "a transcription ends with status 0");
  require(out == trimmed + "\n", "exactly the trimmed transcription, one line feed after it");
  fuzzcheck::requireTrimmed(trimmed, transcriptionSpace);
  require(harkline::trimTranscription(trimmed) == trimmed, "trimming is idempotent");
  if (fuzzcheck::validUtf8(text)) {
    require(text.find(trimmed) != std::string::npos, "valid text is only trimmed");
  }
  return 0;
}
