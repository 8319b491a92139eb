#include "harkline/platform/linux/sphinx_front_end.h"

#include <sphinxbase/err.h>

#include <mutex>
#include <utility>

#include "harkline/platform/linux/sphinx_recognizer.h"

namespace harkline {
namespace {

// Decoder initialisation is not safe to run concurrently.
std::mutex& initMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

const std::vector<std::int16_t>& SphinxFrontEnd::samples(const AudioBuffer& buffer) {
  return buffer.samples;
}

ps_decoder_t* loadSphinxDecoder(const std::vector<std::string>& overrides) {
  const std::string dir = sphinxModelDir();
  // The decoder settings, all in one place.
  const std::pair<const char*, std::string> settings[] = {
      {"-hmm", dir + "/en-us/en-us"},
      {"-lm", dir + "/en-us/en-us.lm.bin"},
      {"-dict", dir + "/en-us/cmudict-en-us.dict"},
      {"-samprate", "16000"},
      {"-maxhmmpf", "3000"},
      {"-vad_threshold", "3.5"},
  };
  std::vector<std::string> args;
  for (const auto& [flag, value] : settings) {
    args.push_back(flag);
    args.push_back(value);
  }
  args.insert(args.end(), overrides.begin(), overrides.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  std::lock_guard<std::mutex> lock(initMutex());
  err_set_logfp(nullptr);  // its log would land on stderr, which stream mode keeps silent
  cmd_ln_t* config =
      cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
  if (config == nullptr) return nullptr;
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  return ps;
}

}  // namespace harkline
