/*
 * Turns command-line flags into writes to option fields, and prints a help table with the fields'
 * current values. The small builders each pair a flag with two closures over one caller-owned
 * field, one that parses text into it and one that shows it. recognizerSettings() makes the shared
 * table this way, with three hand-written rows for flags that do more than set one field; a
 * program may append rows of its own before it hands the table to parseSettings(). Parsing writes
 * straight into the bound fields, so those must outlive the table, and options are read back only
 * once parsing has returned. Bad input ends the process there, with status 2.
 */
#include "bench/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace bench {

namespace {

// %g keeps six significant digits and drops trailing zeros, which suits the narrow help column:
// 0.25 shows as 0.25, 16000 as 16000, 1000000 as 1e+06, infinity as inf.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The whole of `text` as a number, or false.
bool parseNumber(const std::string& text, double& out) {
  // Without this check an empty text would pass as 0, since strtod would stop at once on the
  // terminating null that the last line tests for.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so "2.5" ends on the null and passes, while
  // "2.5s" ends on the s and is refused. out is written in both cases; a caller that must keep its
  // old value on a refusal parses into a local first.
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Exact match only: "Yes", "1" and "true" are refused. Unlike parseNumber(), a refusal leaves out
// untouched.
bool parseYesNo(const std::string& text, bool& out) {
  if (text != "yes" && text != "no") return false;
  out = text == "yes";
  return true;
}

}  // namespace

// field is held by reference in both closures, so show() gives whatever the field holds at the
// time of the call: the default before parsing, the new value after it.
Setting numberSetting(std::string flag, std::string value, std::string help, double& field) {
  return {std::move(flag), std::move(value), std::move(help),
          [&field](const std::string& text) { return parseNumber(text, field); },
          [&field] { return number(field); }};
}

// The number is read as a double and then checked for being whole, so "4" and "1e1" (10) are taken
// and "2.5" is refused.
Setting countSetting(std::string flag, std::string value, std::string help, int& field) {
  return {std::move(flag), std::move(value), std::move(help),
          [&field](const std::string& text) {
            // A local, so that a refused text leaves the field as it was.
            double n = 0;
            if (!parseNumber(text, n) || n != std::floor(n)) return false;
            field = static_cast<int>(n);
            return true;
          },
          [&field] { return std::to_string(field); }};
}

// The value name "yes|no" is not empty, which makes parseSettings() take the next argument as the
// value; a bare flag is an error here, unlike with switchSetting().
Setting yesNoSetting(std::string flag, std::string help, bool& field) {
  return {std::move(flag), "yes|no", std::move(help),
          [&field](const std::string& text) { return parseYesNo(text, field); },
          [&field] { return std::string(field ? "yes" : "no"); }};
}

// The empty value name is what marks a switch: parseSettings() then consumes no further argument
// and help prints the flag alone. A switch can only turn its field on, so the caller's initial
// value is the off state.
Setting switchSetting(std::string flag, std::string help, bool& field) {
  return {std::move(flag), "", std::move(help),
          [&field](const std::string&) {
            field = true;
            return true;
          },
          [&field] { return std::string(field ? "on" : "off"); }};
}

// The closures refer to the objects inside options, not to this function's local names for them,
// so the rows stay usable after the return for as long as options itself lives. Defaults are
// whatever options holds when this is called; nothing is written until a row's set() runs.
std::vector<Setting> recognizerSettings(harkline::RecognizerOptions& options) {
  harkline::SphinxOptions& sphinx = options.sphinx;
  harkline::PipelineOptions& pipeline = options.pipeline;
  harkline::WhisperOptions& whisper = options.whisper;
  // Row order is the order of the help listing. Each help text names the field its row is bound
  // to, so the two have to be changed together.
  std::vector<Setting> rows = {
      yesNoSetting("--speech-detector",
                   "pipeline.speechDetector.waitsForSpeech (no: passed at the first sample)",
                   pipeline.speechDetector.waitsForSpeech),
      yesNoSetting("--zeros-floor",
                   "pipeline.speechDetector.silenceIsFloor (no: exact zeros left out of the floor)",
                   pipeline.speechDetector.silenceIsFloor),
      yesNoSetting("--voice-model",
                   "pipeline.speechDetector.asksVoiceModel (no: the detector's own rule alone)",
                   pipeline.speechDetector.asksVoiceModel),
      numberSetting("--voice-probability", "P",
                    "pipeline.speechDetector.voiceProbability, the voice model's rule once the "
                    "task has had a voiced frame",
                    pipeline.speechDetector.voiceProbability),
      numberSetting("--unvoiced-probability", "P",
                    "pipeline.speechDetector.unvoicedProbability, its rule while it has had none",
                    pipeline.speechDetector.unvoicedProbability),
      yesNoSetting("--holds", "pipeline.partials.holdBack (no: every changed partial reported)",
                   pipeline.partials.holdBack),
      numberSetting("--kept-after-end", "SECS",
                    "request.keptAfterEndSecs, audio after a task's end that begins the next "
                    "(0: none)",
                    options.request.keptAfterEndSecs),
      numberSetting("--cold-start", "SECS",
                    "sphinx.coldStart.speechSecs, speech a fresh decoder hears before its "
                    "normalisation starts from it (0: none)",
                    sphinx.coldStart.speechSecs),
      numberSetting("--replay", "SECS",
                    "sphinx.coldStart.replaySecs, the most time decoding that speech once more "
                    "may take",
                    sphinx.coldStart.replaySecs),
      numberSetting("--rise", "R",
                    "sphinx.coldStart.speechRise, the loudness rise that counts as speech there "
                    "(0: the speech detector alone)",
                    sphinx.coldStart.speechRise),
      numberSetting("--second-pass", "SECS",
                    "sphinx.secondPass.budgetSecs, the most time decoding a fresh decoder's "
                    "speech once more at the end of its task may take (0: never)",
                    sphinx.secondPass.budgetSecs),
      yesNoSetting("--pauses", "sphinx.segmenter.atPauses (no: segments end at the longest only)",
                   sphinx.segmenter.atPauses),
      numberSetting("--longest-segment", "SECS",
                    "sphinx.segmenter.longestSecs, the longest segment without a pause (0: none)",
                    sphinx.segmenter.longestSecs),
      numberSetting("--shortest-segment", "SECS",
                    "sphinx.segmenter.shortestSecs, the shortest segment a pause ends",
                    sphinx.segmenter.shortestSecs),
      yesNoSetting("--room-words",
                   "sphinx.segmenter.leaveOutBeforeOnset (no: no segment left out by its time)",
                   sphinx.segmenter.leaveOutBeforeOnset),
      yesNoSetting("--narrow",
                   "sphinx.catchUp.narrowWhenBehind (no: the wide search however far behind)",
                   sphinx.catchUp.narrowWhenBehind),
      numberSetting("--least-voice", "SECS",
                    "sphinx.guard.leastVoiceSecs, the least voice the voice model must hear in a "
                    "voiced task for its words to be a caption (0: no such check)",
                    sphinx.guard.leastVoiceSecs),
      yesNoSetting("--agreed-only",
                   "whisper.partials.agreedOnly (yes: partials show the words two decodes agree "
                   "on)",
                   whisper.partials.agreedOnly),
      numberSetting("--partial-step", "SECS",
                    "whisper.partials.stepSecs, audio between two partial decodes",
                    whisper.partials.stepSecs),
      numberSetting("--first-partial", "SECS",
                    "whisper.partials.firstSecs, the first partial decode after the onset",
                    whisper.partials.firstSecs),
      numberSetting("--until-quiet", "SECS",
                    "whisper.partials.untilQuietSecs, quiet after which shown words stand",
                    whisper.partials.untilQuietSecs),
      numberSetting("--pause", "SECS",
                    "whisper.finals.pauseSecs, the pause at which the final is decoded",
                    whisper.finals.pauseSecs),
      numberSetting("--lead", "SECS",
                    "whisper.finals.leadSecs, audio before the speech detector's onset that every "
                    "decode reads",
                    whisper.finals.leadSecs),
      numberSetting("--tail", "SECS",
                    "whisper.finals.tailSecs, audio after the last speech-like sound that the "
                    "final decodes",
                    whisper.finals.tailSecs),
      numberSetting("--lead-in-silence", "SECS",
                    "whisper.finals.leadInSilenceSecs, the most digital silence of that lead",
                    whisper.finals.leadInSilenceSecs),
      numberSetting("--final-window", "SECS",
                    "whisper.finals.windowSecs, the least encoder window of a final",
                    whisper.finals.windowSecs),
      numberSetting("--piece", "SECS",
                    "whisper.finals.pieceSecs, a piece this long ends at the speaker's next pause",
                    whisper.finals.pieceSecs),
      numberSetting("--least-log-prob", "P",
                    "whisper.guard.leastMeanLogProb, how sure of a text the model must be",
                    whisper.guard.leastMeanLogProb),
      numberSetting("--least-log-prob-of-few", "P",
                    "whisper.guard.leastMeanLogProbOfFew, the same for a word or two",
                    whisper.guard.leastMeanLogProbOfFew),
      countSetting("--whisper-threads", "N", "whisper.threads, inference threads", whisper.threads),
  };
  // Either engine: Whisper's suppressor takes PocketSphinx's levels, which turn it on in loud
  // hiss only.
  rows.push_back({"--suppress", "DB",
                  "sphinx.suppressor.suppressDb, the most taken off loud hiss (0: off); "
                  "whisper.suppressor the same, at PocketSphinx's levels",
                  [&options](const std::string& text) {
                    // The new level must be stored before the copy below, which carries the whole
                    // suppressor struct over to Whisper. Without this flag Whisper's suppressor
                    // keeps its own settings.
                    if (!parseNumber(text, options.sphinx.suppressor.suppressDb)) return false;
                    options.whisper.suppressor = options.sphinx.suppressor;
                    return true;
                  },
                  [&options] { return number(options.sphinx.suppressor.suppressDb); }});
  // The start means are copied into the closure when the table is built, because "no" empties the
  // live list and a later "yes" needs something to restore. With "--typical-start no
  // --typical-start yes" the original list is back. Changes made to startMeans after the table is
  // built are not what "yes" restores.
  rows.push_back({"--typical-start", "yes|no",
                  "sphinx.startMeans (no: empty, a fresh decoder starts from the model's means)",
                  [&sphinx, typical = sphinx.startMeans](const std::string& text) {
                    bool yes = true;
                    if (!parseYesNo(text, yes)) return false;
                    sphinx.startMeans = yes ? typical : std::vector<double>{};
                    return true;
                  },
                  [&sphinx] { return std::string(sphinx.startMeans.empty() ? "no" : "yes"); }});
  // Works like the row above: the finite offer is remembered at build time, "no" replaces it with
  // infinity, and "yes" puts it back.
  rows.push_back(
      {"--catch-up-partials", "yes|no",
       "pipeline.partials.catchUpOfferSecs (no: infinite, no partial while audio that "
       "waited is decoded)",
       [&pipeline, offer = pipeline.partials.catchUpOfferSecs](const std::string& text) {
         bool yes = true;
         if (!parseYesNo(text, yes)) return false;
         pipeline.partials.catchUpOfferSecs = yes ? offer : std::numeric_limits<double>::infinity();
         return true;
       },
       [&pipeline] {
         // Infinity is the only record of "no", so the shown value is derived from the field
         // itself.
         return std::string(std::isinf(pipeline.partials.catchUpOfferSecs) ? "no" : "yes");
       }});
  return rows;
}

// Returns the index of the first argument that is not a setting, or argc when none is left. For
// "--warm --pace 2 a.raw", --warm is index 1, --pace at 2 also consumes 3, and the result is 4.
// Settings after the first plain argument are therefore not parsed.
int parseSettings(int argc, char** argv, const std::string& usage,
                  const std::vector<Setting>& settings, std::vector<std::string>* decoderArgs) {
  auto printUsage = [&usage] { std::fprintf(stderr, "usage: %s\n", usage.c_str()); };
  int at = 1;
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    // Ends the settings explicitly, so that what follows may begin with a dash; the result is argc
    // when "--" comes last.
    if (arg == "--") return at + 1;
    // A lone "-" counts as a plain argument, not as a flag.
    if (arg.size() < 2 || arg[0] != '-') return at;
    if (arg == "--help") {
      printUsage();
      // Flags that stood before --help have already been applied, so "--narrow no --help" lists
      // --narrow with no.
      for (const Setting& s : settings) {
        const std::string flag = s.value.empty() ? s.flag : s.flag + " " + s.value;
        std::fprintf(stderr, "  %-26s %-6s %s\n", flag.c_str(), s.show().c_str(), s.help.c_str());
      }
      if (decoderArgs != nullptr) {
        std::string given;
        for (const std::string& a : *decoderArgs) given += (given.empty() ? "" : " ") + a;
        std::fprintf(stderr, "  %-26s %-6s %s\n", "-flag value",
                     given.empty() ? "-" : given.c_str(),
                     "a decoder flag, after the built-in settings (sphinx.decoderArgs)");
      }
      std::exit(0);
    }
    const Setting* found = nullptr;
    for (const Setting& s : settings) {
      // The whole argument must equal the flag, so "--pace=2" matches nothing. There is no break:
      // if two rows share a flag, the later one wins.
      if (s.flag == arg) found = &s;
    }
    // Only an unknown flag with a single dash goes to the decoder, together with its value and
    // unchecked. A mistyped "--" setting falls through to the error below instead of being passed
    // on, and so does a single-dash flag with no argument after it.
    if (found == nullptr && arg.compare(0, 2, "--") != 0 && decoderArgs != nullptr &&
        at + 1 < argc) {
      decoderArgs->push_back(arg);
      decoderArgs->push_back(argv[++at]);
      continue;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
      printUsage();
      std::exit(2);
    }
    if (!found->value.empty() && at + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value (%s)\n", argv[0], arg.c_str(),
                   found->value.c_str());
      printUsage();
      std::exit(2);
    }
    // The next argument is taken whatever it looks like, so negative numbers work:
    // "--least-log-prob -1" sets -1.
    const std::string value = found->value.empty() ? "" : argv[++at];
    // A refused value ends the run, so no caller goes on with a half-applied command line.
    if (!found->set(value)) {
      std::fprintf(stderr, "%s: %s takes %s, not %s\n", argv[0], arg.c_str(), found->value.c_str(),
                   value.c_str());
      printUsage();
      std::exit(2);
    }
  }
  return at;
}

}  // namespace bench
