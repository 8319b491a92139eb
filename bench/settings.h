#ifndef BENCH_SETTINGS_H_
#define BENCH_SETTINGS_H_

// The settings a bench program reads from its command line, as one table from flag to option:
// decode_bench, accuracy_decode and harkline_with_args share the recogniser's rows, so each
// setting has one spelling in all three, and --help prints each beside its current value.

#include <functional>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/recognizer.h"

namespace bench {

// One row: the flag, what its value looks like ("" for a switch, which takes none), what it
// sets, how to take a value (false: not one this setting takes; a switch is given "") and the
// value it has now, as text.
struct Setting {
  std::string flag;
  std::string value;
  std::string help;
  std::function<bool(const std::string&)> set;
  std::function<std::string()> show;
};

// A setting of a number, of yes|no, and a switch that sets `field` to true. `field` must
// outlive the setting.
Setting numberSetting(std::string flag, std::string value, std::string help, double& field);
Setting countSetting(std::string flag, std::string value, std::string help, int& field);
Setting yesNoSetting(std::string flag, std::string help, bool& field);
Setting switchSetting(std::string flag, std::string help, bool& field);

// The rows of the recogniser's options (RecognizerOptions: `pipeline.` the shared stages,
// `sphinx.` PocketSphinx's, `whisper.` Whisper's). `options` must outlive them.
std::vector<Setting> recognizerSettings(harkline::RecognizerOptions& options);

// Reads argv[1...] into `settings`: each flag with its value (a switch alone), and, when
// `decoderArgs` is given, any other "-flag value" pair into it, for the decoder after its
// built-in settings. Stops after "--" or before the first argument that is no flag, and returns
// its index. --help writes `usage` and each row with its current value to stderr and ends the
// process with status 0; an unknown flag or a value the setting does not take writes one line
// and `usage` to stderr and ends it with status 2.
int parseSettings(int argc, char** argv, const std::string& usage,
                  const std::vector<Setting>& settings, std::vector<std::string>* decoderArgs);

}  // namespace bench

#endif  // BENCH_SETTINGS_H_
