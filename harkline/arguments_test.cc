/*
 * Checks argument parsing through tables of inputs and expected values. The parseListeningTime
 * cases cover accepted number forms, refused text, nan spellings and the locale; the readArguments
 * cases cover the mode and the fallback time. Each table row runs under a trace naming its input,
 * so a failed check shows which row broke.
 */
#include "harkline/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace harkline {
namespace {

struct TimeCase {
  const char* text;
  std::optional<double> expected;
};

const double kInf = std::numeric_limits<double>::infinity();

TEST(ParseListeningTime, FollowsTheNumberRule) {
  const TimeCase cases[] = {
      {"7.5", 7.5},
      {"1e1", 10},
      {"0x10", 16},
      {"-5", -5},
      {"0", 0},
      {"+3", 3},
      {".5", 0.5},
      {"0x1p-2", 0.25},
      {"inf", kInf},
      {"INFINITY", kInf},
      {"-inf", -kInf},
      {"1e999", kInf},
      {"1e-999", 0},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"\t7", std::nullopt},
      {"\n7", std::nullopt},
      {"\v7", std::nullopt},
      {"\f7", std::nullopt},
      {"\r7", std::nullopt},
      {"7s", std::nullopt},
      {"7,5", std::nullopt},
      {"stream", std::nullopt},
      {"Stream", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {"0x", std::nullopt} /* reads "0", stops at "x" */,
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(std::string("argument \"") + c.text + "\"");
    EXPECT_EQ(parseListeningTime(c.text), c.expected);
  }
}

// A nan compares unequal to itself, so these forms cannot go in the table above, whose check is
// equality.
TEST(ParseListeningTime, AcceptsNotANumberForms) {
  for (const char* text : {"nan", "NaN", "-nan", "nan(123)"}) {
    SCOPED_TRACE(text);
    auto value = parseListeningTime(text);
    // ASSERT leaves the test here, before an empty optional could be dereferenced.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
}

TEST(ParseListeningTime, IgnoresTheProcessLocale) {
  // A decimal comma locale must not change how "7.5" reads; the C.UTF-8 fallback keeps the test
  // meaningful on machines without other locales.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string an earlier one returned.
  std::string saved = previous ? previous : "C";
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) setlocale(LC_NUMERIC, "C.UTF-8");
  EXPECT_EQ(parseListeningTime("7.5"), 7.5);
  EXPECT_EQ(parseListeningTime("7,5"), std::nullopt);
  // Reached even when a check above fails, since EXPECT does not leave the test. The locale is
  // process-wide and would otherwise carry over into later tests.
  setlocale(LC_NUMERIC, saved.c_str());
}

struct ArgumentsCase {
  std::vector<const char*> argv;
  double timeoutSecs;
  bool streamMode;
};

// The row "stream", "5" expects 10 rather than 5, since only argument 1 is read and "stream" is no
// number.
TEST(ReadArguments, ChoosesModeAndTime) {
  const ArgumentsCase cases[] = {
      {{"harkline"}, 10, false},
      {{"harkline", "stream"}, 10, true},
      {{"harkline", "stream", "5"}, 10, true},
      {{"harkline", "Stream"}, 10, false},
      {{"harkline", "STREAM"}, 10, false},
      {{"harkline", " stream"}, 10, false},
      {{"harkline", "stream "}, 10, false},
      {{"harkline", "7.5"}, 7.5, false},
      {{"harkline", "7.5", "stream"}, 7.5, false},
      {{"harkline", ""}, 10, false},
      {{"harkline", "7s"}, 10, false},
  };
  for (const ArgumentsCase& c : cases) {
    std::string name;
    for (const char* a : c.argv) name += std::string("[") + a + "]";
    SCOPED_TRACE(name);
    // The vector carries no closing null pointer, so argc alone bounds argv.
    Arguments arguments = readArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(arguments.timeoutSecs, c.timeoutSecs);
    EXPECT_EQ(arguments.streamMode, c.streamMode);
  }
}

}  // namespace
}  // namespace harkline
