// The harkline program with decoder arguments and policies of its own, for measuring a setting
// through the real capture path before it becomes the built-in one, or a policy turned off.
// Benchmark use only.
//
// Usage: harkline_with_args [--SETTING VALUE]... [-flag value]... -- stream|SECONDS
// The settings are the bench programs' shared ones (bench/settings.h): each a field of
// RecognizerOptions (harkline/platform/linux/recognizer/recognizer.h); --help lists them with
// their values. -flag value pairs go to the decoder after its built-in settings.

#include <cstdio>
#include <utility>
#include <vector>

#include "bench/settings.h"
#include "harkline/platform/linux/linux_main.h"

int main(int argc, char** argv) {
  harkline::RecognizerOptions options;
  const char* usage = "harkline_with_args [--SETTING VALUE]... [-flag value]... -- stream|SECONDS";
  const int i = bench::parseSettings(argc, argv, usage, bench::recognizerSettings(options),
                                     &options.sphinx.decoderArgs);
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  // What the program sees: its own name, then the arguments after the settings.
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + i, argv + argc);
  rest.push_back(nullptr);

  harkline::runOnLinux(static_cast<int>(rest.size()) - 1, rest.data(), std::move(options));
}
