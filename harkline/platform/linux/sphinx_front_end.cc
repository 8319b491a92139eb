#include "harkline/platform/linux/sphinx_front_end.h"

#include <sphinxbase/err.h>

#include <cstdlib>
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

SphinxFrontEnd::SphinxFrontEnd() : resampler_(kSphinxSampleRate) {}

const std::vector<std::int16_t>& SphinxFrontEnd::samples(const AudioBuffer& buffer) {
  out_.clear();
  resampler_.push(buffer, out_);
  return out_;
}

const std::vector<std::int16_t>& SphinxFrontEnd::flush() {
  out_.clear();
  resampler_.flush(out_);
  return out_;
}

std::string sphinxOwnSearch(ps_decoder_t* ps) {
  // Not ps_get_search(): it leaks the iterator it makes.
  std::string name;
  for (ps_search_iter_t* at = ps_search_iter(ps); at != nullptr; at = ps_search_iter_next(at)) {
    const char* value = ps_search_iter_val(at);
    if (name.empty() && value != nullptr && std::string(value) != kSphinxNarrowSearch) {
      name = value;
    }
  }
  return name;
}

ps_decoder_t* loadSphinxDecoder(const std::vector<std::string>& overrides, bool narrowSearch) {
  const std::string dir = sphinxModelDir();
  // The decoder settings, all in one place: flag, value for the decoder's own search, and the
  // value for the narrow search where it differs (nullptr: the same).
  struct Setting {
    const char* flag;
    std::string value;
    const char* narrow;
  };
  const Setting settings[] = {
      {"-hmm", dir + "/en-us/en-us", nullptr},
      {"-lm", dir + "/en-us/en-us.lm.bin", nullptr},
      {"-dict", dir + "/en-us/cmudict-en-us.dict", nullptr},
      {"-samprate", "16000", nullptr},
      {"-maxhmmpf", "30000", "1500"},
      {"-beam", "1e-48", "1e-40"},
      {"-pbeam", "1e-48", "1e-40"},
      {"-wbeam", "7e-29", "1e-24"},
      {"-fwdflat", "yes", nullptr},
      {"-bestpath", "yes", "no"},
      {"-vad_threshold", "2.0", nullptr},
  };
  std::vector<std::string> args;
  for (const Setting& setting : settings) {
    args.push_back(setting.flag);
    args.push_back(setting.value);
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
  if (ps == nullptr || !narrowSearch) return ps;
  // A search reads its settings from the decoder's configuration when it is made; the narrow one
  // shares the model, the dictionary and the language model with the decoder's own (about 45 MB
  // more). Making a search also sets whether the shared feature buffer keeps the whole utterance
  // for the flat pass: so the narrow search keeps that pass, or the decoder's own search could no
  // longer finish a segment longer than the buffer. A setting's type follows its built-in value.
  cmd_ln_t* shared = ps_get_config(ps);
  auto apply = [shared](const Setting& setting, const char* value) {
    const std::string& typed = setting.value;
    if (typed == "yes" || typed == "no") {
      cmd_ln_set_boolean_r(shared, setting.flag, std::string(value) == "yes");
    } else if (typed.find_first_of(".e") != std::string::npos) {
      cmd_ln_set_float_r(shared, setting.flag, std::strtod(value, nullptr));
    } else {
      cmd_ln_set_int_r(shared, setting.flag, std::strtol(value, nullptr, 10));
    }
  };
  const std::string own = sphinxOwnSearch(ps);
  ngram_model_t* lm = ps_get_lm(ps, own.c_str());
  for (const Setting& setting : settings) {
    if (setting.narrow != nullptr) apply(setting, setting.narrow);
  }
  bool made = ps_set_lm(ps, kSphinxNarrowSearch, lm) >= 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    for (const Setting& setting : settings) {
      if (setting.narrow != nullptr && args[i] == setting.flag) apply(setting, args[i + 1].c_str());
    }
  }
  made = made && ps_set_search(ps, own.c_str()) >= 0;
  if (!made) {
    ps_free(ps);
    return nullptr;
  }
  return ps;
}

}  // namespace harkline
