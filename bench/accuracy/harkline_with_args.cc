// The harkline program with decoder arguments of its own, for measuring decoder settings through
// the real capture path before they become the built-in ones. Benchmark use only.
//
// Usage: harkline_with_args [-flag value]... -- stream|SECONDS
// The flag --suppress DB sets the most the noise suppressor takes off loud hiss (0: off);
// --narrow no keeps the wide search however far decoding falls behind; --cold-start SECS sets the
// speech a fresh decoder hears before decoding it once more with its normalisation started from
// it (0: none); --rise R the loudness rise that counts as speech there (0: the speech test
// alone); --holds no reports every changed partial text; --second-pass SECS the most wall time
// decoding a task's speech once more at its end may take (0: never), --second-pass-warm SECS
// the same on a decoder that has heard speech before.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "harkline/platform/linux/linux_main.h"

int main(int argc, char** argv) {
  harkline::SphinxOptions options;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (std::strcmp(argv[i], "--suppress") == 0) {
      options.suppressor.suppressDb = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (std::strcmp(argv[i], "--cold-start") == 0) {
      options.coldStart.speechSecs = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (std::strcmp(argv[i], "--rise") == 0) {
      options.coldStart.speechRise = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (std::strcmp(argv[i], "--holds") == 0) {
      options.partials.holdBack = std::strcmp(argv[i + 1], "no") != 0;
      continue;
    }
    if (std::strcmp(argv[i], "--second-pass-warm") == 0) {
      options.secondPass.warmBudgetSecs = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (std::strcmp(argv[i], "--second-pass") == 0) {
      options.secondPass.budgetSecs = std::strtod(argv[i + 1], nullptr);
      continue;
    }
    if (std::strcmp(argv[i], "--narrow") == 0) {
      options.catchUp.narrowWhenBehind = std::strcmp(argv[i + 1], "no") != 0;
      continue;
    }
    options.decoderArgs.emplace_back(argv[i]);
    options.decoderArgs.emplace_back(argv[i + 1]);
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0) {
    std::fprintf(stderr, "usage: harkline_with_args [-flag value]... -- stream|SECONDS\n");
    return 2;
  }
  // What the program sees: its own name, then the arguments after "--".
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + i + 1, argv + argc);
  rest.push_back(nullptr);

  harkline::runOnLinux(static_cast<int>(rest.size()) - 1, rest.data(), std::move(options));
}
