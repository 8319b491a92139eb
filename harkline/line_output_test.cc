/*
 * Checks the text that line_output produces and the stream it goes to. One table runs each input
 * through both cleanCaption and trimTranscription, which share their decoding but differ in the
 * white space they trim and in how they treat line feeds. The Lines fixture then follows whole
 * lines into a fake stdout whose reader can be stalled, which tells queued text from text that is
 * out.
 */
#include "harkline/line_output.h"

#include <gtest/gtest.h>

#include <string>

#include "harkline/platform/fake/fake_loop.h"
#include "harkline/platform/fake/fake_system.h"

namespace harkline {
namespace {

struct CleanCase {
  const char* name;
  std::string text;
  std::string caption;        // after the stream cleaning
  std::string transcription;  // after the one-shot trimming
};

const std::string kNbsp = "\u00A0";
const std::string kIdeographicSpace = "\u3000";
const std::string kLineSeparator = "\u2028";
const std::string kNel = "\u0085";

TEST(Cleaning, FollowsEachModesWhiteSpaceSet) {
  // A line feed inside becomes a space in captions but stays in transcriptions; a carriage return
  // at the end is trimmed from transcriptions alone. Invalid bytes are replaced one by one, so the
  // two bytes of the overlong slash give two U+FFFD and the encoded surrogate gives three.
  const CleanCase cases[] = {
      {"plain", "hello world", "hello world", "hello world"},
      {"inner runs stay", "a   b\t c", "a   b\t c", "a   b\t c"},
      {"line feed inside", "two\nlines", "two lines", "two\nlines"},
      {"only blanks", " \t\n \n", "", ""},
      {"empty", "", "", ""},
      {"ends trimmed", " \t hi \t ", "hi", "hi"},
      {"no-break spaces", kNbsp + "hi" + kNbsp, "hi", "hi"},
      {"other Zs", kIdeographicSpace + "hi" + kIdeographicSpace, "hi", "hi"},
      {"carriage return kept by captions", "hi\r", "hi\r", "hi"},
      {"line feed at the end", "hi\n", "hi", "hi"},
      {"vertical tab and form feed", "\v\fhi\f\v", "\v\fhi\f\v", "hi"},
      {"line separator", kLineSeparator + "hi" + kLineSeparator,
       kLineSeparator + "hi" + kLineSeparator, "hi"},
      {"next line", kNel + "hi" + kNel, kNel + "hi" + kNel, "hi"},
      {"accents untouched", "caf\u00e9 na\u0131ve", "caf\u00e9 na\u0131ve", "caf\u00e9 na\u0131ve"},
      {"stray continuation byte", "a\x80 b", "a\uFFFD b", "a\uFFFD b"},
      {"truncated sequence at end", "ab\xE2\x82", "ab\uFFFD\uFFFD", "ab\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAFx", "\uFFFD\uFFFDx", "\uFFFD\uFFFDx"},
      {"encoded surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"nul inside stays", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanCaption(c.text), c.caption);
    EXPECT_EQ(trimTranscription(c.text), c.transcription);
  }
}

TEST(CanonicallyEqual, ComparesUnicodeStringsNotBytes) {
  EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));  // precomposed vs combining
  EXPECT_TRUE(canonicallyEqual("", ""));
  EXPECT_FALSE(canonicallyEqual("hello", "hello "));
  EXPECT_FALSE(canonicallyEqual("a", "A"));
  // The texts differ only after the nul, so a comparison that stopped there would call them equal.
  EXPECT_FALSE(canonicallyEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
  // Replacing bad bytes before comparing would turn both into U+FFFD and make them equal.
  EXPECT_FALSE(canonicallyEqual("\x80", "\x81"));  // both invalid, still different bytes
}

class Lines : public ::testing::Test {
 protected:
  // Declared before system, which is constructed from it.
  FakeLoop loop;
  FakeSystem system{loop};
};

TEST_F(Lines, EmitHandsOverOneWholeLineOrNothingAndNeverWaits) {
  system.readerStalled = true;
  sEmit(system, "P", "two words");
  sEmit(system, "F", "two\nlines");
  // Cleans to nothing, so not even a bare tag is queued: four calls give three lines.
  sEmit(system, "P", " \t\n");
  sEmit(system, "F", "end\r");
  EXPECT_EQ(system.queued(), "P:two words\nF:two lines\nF:end\r\n");
  EXPECT_EQ(system.stdoutLines(), 3);
  EXPECT_EQ(system.flushes(), 0);
  EXPECT_EQ(system.out() + system.err(), "");
}

// Given a reader that has not yet taken the lines before it, the stream error line is out, after
// them, when writeStreamError returns: the exit that follows does not wait.
TEST_F(Lines, ErrorLinesGoToTheirModesStreamAndTheStreamOneIsOutOnReturn) {
  system.readerStalled = true;
  sEmit(system, "F", "said");
  // The flush for the error line also pushes out the caption queued before it, which keeps their
  // order.
  writeStreamError(system, recognitionFailedReason(-1));
  EXPECT_EQ(system.out(), "F:said\nE:recognition_failed_-1\n");
  EXPECT_EQ(system.queued(), "");
  writeOneShotError(system, recognitionFailedReason(216));
  EXPECT_EQ(system.err(), "ERROR:recognition_failed_216\n");
}

}  // namespace
}  // namespace harkline
