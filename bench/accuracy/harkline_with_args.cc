// The harkline program with decoder arguments and policies of its own, for measuring a setting
// through the real capture path before it becomes the built-in one, or a policy turned off.
// Benchmark use only.
//
// Usage: harkline_with_args [-flag value | --option value]... -- stream|SECONDS
// -flag value pairs go to the decoder after its built-in settings. The options, each a field of
// RecognizerOptions (harkline/platform/linux/recognizer/recognizer.h):
//   --speech-detector no    pipeline.speechDetector.waitsForSpeech: passed at the first sample
//   --zeros-floor no        pipeline.speechDetector.silenceIsFloor: exact zeros are left out of
//                           the floor
//   --suppress DB           sphinx.suppressor.suppressDb, the most taken off loud hiss (0: off);
//                           whisper.suppressor the same, at PocketSphinx's levels
//   --typical-start no      startMeans empty: a fresh decoder starts from the model's means
//   --cold-start SECS       coldStart.speechSecs, speech a fresh decoder hears before its
//                           normalisation starts from it (0: none)
//   --replay SECS           coldStart.replaySecs, the most time decoding that speech once more
//                           may take (0: never)
//   --rise R                coldStart.speechRise, the loudness rise that counts as speech there
//                           (0: the speech detector alone)
//   --pauses no             segmenter.atPauses: segments end only at the longest segment
//   --room-words no         segmenter.leaveOutBeforeOnset: no segment is left out by its time
//   --narrow no             catchUp.narrowWhenBehind: the wide search however far behind
//   --holds no              partials.holdBack: every changed partial text is reported
//   --catch-up-partials no  partials.catchUpOfferSecs infinite: no partial while audio that
//                           waited is decoded
//   --agreed-only yes       whisper.partials.agreedOnly: partials show the words two decodes agree
//                           on
//   --partial-step SECS     whisper.partials.stepSecs, audio between two partial decodes
//   --pause SECS            whisper.finals.pauseSecs, the pause at which the final is decoded
//   --final-window SECS     whisper.finals.windowSecs, the least encoder window of a final
//   --least-log-prob P      whisper.guard.leastMeanLogProb, how sure of a text the model must be
//   --least-log-prob-of-few P
//                           whisper.guard.leastMeanLogProbOfFew, the same for a word or two
//   --lead SECS             whisper.finals.leadSecs, audio before the speech detector's onset
//                           that every decode reads
//   --tail SECS             whisper.finals.tailSecs, audio after the last speech-like sound
//                           that the final decodes
//   --whisper-threads N     whisper.threads, inference threads
//   --second-pass SECS      secondPass.budgetSecs, the most time decoding a fresh decoder's
//                           speech once more at the end of its task may take (0: never)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "harkline/platform/linux/linux_main.h"

int main(int argc, char** argv) {
  harkline::RecognizerOptions options;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    const double number = std::strtod(value, nullptr);
    const bool yes = std::strcmp(value, "no") != 0;
    if (std::strcmp(name, "--speech-detector") == 0) {
      options.pipeline.speechDetector.waitsForSpeech = yes;
    } else if (std::strcmp(name, "--zeros-floor") == 0) {
      options.pipeline.speechDetector.silenceIsFloor = yes;
    } else if (std::strcmp(name, "--suppress") == 0) {
      // Either engine: Whisper's takes PocketSphinx's levels, which turn it on in loud hiss only.
      options.sphinx.suppressor.suppressDb = number;
      options.whisper.suppressor = options.sphinx.suppressor;
    } else if (std::strcmp(name, "--typical-start") == 0) {
      if (!yes) options.sphinx.startMeans.clear();
    } else if (std::strcmp(name, "--cold-start") == 0) {
      options.sphinx.coldStart.speechSecs = number;
    } else if (std::strcmp(name, "--replay") == 0) {
      options.sphinx.coldStart.replaySecs = number;
    } else if (std::strcmp(name, "--rise") == 0) {
      options.sphinx.coldStart.speechRise = number;
    } else if (std::strcmp(name, "--pauses") == 0) {
      options.sphinx.segmenter.atPauses = yes;
    } else if (std::strcmp(name, "--room-words") == 0) {
      options.sphinx.segmenter.leaveOutBeforeOnset = yes;
    } else if (std::strcmp(name, "--narrow") == 0) {
      options.sphinx.catchUp.narrowWhenBehind = yes;
    } else if (std::strcmp(name, "--holds") == 0) {
      options.pipeline.partials.holdBack = yes;
    } else if (std::strcmp(name, "--catch-up-partials") == 0) {
      if (!yes)
        options.pipeline.partials.catchUpOfferSecs = std::numeric_limits<double>::infinity();
    } else if (std::strcmp(name, "--second-pass") == 0) {
      options.sphinx.secondPass.budgetSecs = number;
    } else if (std::strcmp(name, "--agreed-only") == 0) {
      options.whisper.partials.agreedOnly = yes;
    } else if (std::strcmp(name, "--partial-step") == 0) {
      options.whisper.partials.stepSecs = number;
    } else if (std::strcmp(name, "--pause") == 0) {
      options.whisper.finals.pauseSecs = number;
    } else if (std::strcmp(name, "--final-window") == 0) {
      options.whisper.finals.windowSecs = number;
    } else if (std::strcmp(name, "--least-log-prob") == 0) {
      options.whisper.guard.leastMeanLogProb = number;
    } else if (std::strcmp(name, "--least-log-prob-of-few") == 0) {
      options.whisper.guard.leastMeanLogProbOfFew = number;
    } else if (std::strcmp(name, "--lead") == 0) {
      options.whisper.finals.leadSecs = number;
    } else if (std::strcmp(name, "--tail") == 0) {
      options.whisper.finals.tailSecs = number;
    } else if (std::strcmp(name, "--whisper-threads") == 0) {
      options.whisper.threads = static_cast<int>(number);
    } else if (std::strncmp(name, "--", 2) == 0) {
      std::fprintf(stderr, "harkline_with_args: unknown option %s\n", name);
      return 2;
    } else {
      options.sphinx.decoderArgs.emplace_back(name);
      options.sphinx.decoderArgs.emplace_back(value);
    }
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0) {
    std::fprintf(stderr,
                 "usage: harkline_with_args [-flag value | --option value]... -- stream|SECONDS\n");
    return 2;
  }
  // What the program sees: its own name, then the arguments after "--".
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + i + 1, argv + argc);
  rest.push_back(nullptr);

  harkline::runOnLinux(static_cast<int>(rest.size()) - 1, rest.data(), std::move(options));
}
