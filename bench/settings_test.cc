/*
 * Runs flag lists through parseSettings with the recogniser's rows and checks what they leave in
 * the options, the index at which reading stops, and how the process ends on a refused value or
 * --help. Settings that parse are rows of one table, each read into fresh options so that no case
 * sees another's values. The refusals and --help end the process, so they run as death tests, in a
 * child process whose exit status and stderr are matched.
 */
#include "bench/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace bench {
namespace {

// Runs parseSettings over `args` (after a program name) on fresh options; returns the index it
// stopped at.
int parse(std::vector<std::string> args, harkline::RecognizerOptions& options) {
  args.insert(args.begin(), "bench");
  std::vector<char*> argv;
  // The pointers go into the strings of `args`, so the program name is inserted before this loop:
  // a later insert could move the strings and leave them dangling.
  for (std::string& a : args) argv.push_back(a.data());
  return parseSettings(static_cast<int>(argv.size()), argv.data(), "bench ...",
                       recognizerSettings(options), &options.sphinx.decoderArgs);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  // What the case checks in the options it parsed into.
  bool (*holds)(const harkline::RecognizerOptions&);
};

// A case whose expected value is also the default first sets the opposite; otherwise it would pass
// even if the flag did nothing.
const Case kCases[] = {
    {"narrow no",
     {"--narrow", "no"},
     [](const harkline::RecognizerOptions& o) { return !o.sphinx.catchUp.narrowWhenBehind; }},
    {"narrow yes after no",
     {"--narrow", "no", "--narrow", "yes"},
     [](const harkline::RecognizerOptions& o) { return o.sphinx.catchUp.narrowWhenBehind; }},
    {"cold start 0",
     {"--cold-start", "0"},
     [](const harkline::RecognizerOptions& o) { return o.sphinx.coldStart.speechSecs == 0; }},
    {"typical start no",
     {"--typical-start", "no"},
     [](const harkline::RecognizerOptions& o) { return o.sphinx.startMeans.empty(); }},
    {"typical start back",
     {"--typical-start", "no", "--typical-start", "yes"},
     [](const harkline::RecognizerOptions& o) {
       return o.sphinx.startMeans == harkline::SphinxOptions{}.startMeans;
     }},
    {"catch-up partials no",
     {"--catch-up-partials", "no"},
     [](const harkline::RecognizerOptions& o) {
       // "no" is held as an infinite number of seconds, not in a flag of its own.
       return std::isinf(o.pipeline.partials.catchUpOfferSecs);
     }},
    {"suppress reaches whisper",
     {"--suppress", "0"},
     [](const harkline::RecognizerOptions& o) {
       return o.sphinx.suppressor.suppressDb == 0 && o.whisper.suppressor.suppressDb == 0;
     }},
    {"voice model no, its rules",
     {"--voice-model", "no", "--voice-probability", "0.8", "--unvoiced-probability", "0.1"},
     [](const harkline::RecognizerOptions& o) {
       const harkline::SpeechDetectorOptions& d = o.pipeline.speechDetector;
       return !d.asksVoiceModel && d.voiceProbability == 0.8 && d.unvoicedProbability == 0.1;
     }},
    {"whisper threads",
     {"--whisper-threads", "2"},
     [](const harkline::RecognizerOptions& o) { return o.whisper.threads == 2; }},
    {"decoder flags kept in order",
     {"-beam", "1e-60", "--holds", "no", "-lw", "7"},
     [](const harkline::RecognizerOptions& o) {
       // The pair between the two decoder pairs goes to its own setting and leaves no trace in the
       // list.
       return o.sphinx.decoderArgs == std::vector<std::string>{"-beam", "1e-60", "-lw", "7"} &&
              !o.pipeline.partials.holdBack;
     }},
};

TEST(SettingsTest, EachCaseSetsItsField) {
  for (const Case& c : kCases) {
    harkline::RecognizerOptions options;
    // The added 1 is the program name: "--narrow no" must return 3, which is argc, so nothing was
    // left unread.
    EXPECT_EQ(parse(c.args, options), static_cast<int>(c.args.size()) + 1) << c.name;
    EXPECT_TRUE(c.holds(options)) << c.name;
  }
}

TEST(SettingsTest, StopsAfterTheSeparatorOrBeforeTheFirstFile) {
  harkline::RecognizerOptions separated;
  // "--" is index 3 and is consumed, so 4 is "stream"; below, 3 is "a.raw" itself.
  EXPECT_EQ(parse({"--narrow", "no", "--", "stream"}, separated), 4);
  harkline::RecognizerOptions files;
  EXPECT_EQ(parse({"--pause", "0.4", "a.raw", "--narrow", "no"}, files), 3);
  EXPECT_TRUE(files.sphinx.catchUp.narrowWhenBehind) << "nothing after the first file is read";
}

TEST(SettingsDeathTest, RefusesWhatNoSettingTakes) {
  harkline::RecognizerOptions options;
  EXPECT_EXIT(parse({"--narrow", "maybe"}, options), testing::ExitedWithCode(2),
              "--narrow takes yes\\|no, not maybe");
  EXPECT_EXIT(parse({"--cold-start", "soon"}, options), testing::ExitedWithCode(2),
              "--cold-start takes SECS");
  EXPECT_EXIT(parse({"--no-narrow"}, options), testing::ExitedWithCode(2),
              "unknown option --no-narrow");
  EXPECT_EXIT(parse({"--replay"}, options), testing::ExitedWithCode(2), "--replay needs a value");
}

TEST(SettingsDeathTest, HelpShowsEachSettingBesideItsValue) {
  harkline::RecognizerOptions options;
  // The 0.5 shows that --help prints values as set by the flags before it; " +" lets the column
  // padding vary.
  EXPECT_EXIT(parse({"--cold-start", "0.5", "--help"}, options), testing::ExitedWithCode(0),
              "--cold-start SECS +0.5 +sphinx.coldStart.speechSecs");
}

}  // namespace
}  // namespace bench
