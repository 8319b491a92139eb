// Decodes raw 16 kHz mono s16le files with one Whisper model from the model hub's cache, loaded
// and run as the Whisper engine loads and runs it, and prints one JSON line per decode: what the
// model wrote, the caption made of it, how sure it was, and what the decode cost. The first line
// is the load (time, memory), the last the process's memory after every decode.
// bench/whisper/models.py runs it and makes the tables of the engine's choices from its lines.
//
// --window audio+2 (the default) decodes through the engine's own model class, with its window
// of the audio and 2 s more and its cap on word pieces; --window SECS the same with a window of
// at least SECS, as the engine decodes a final; --window full runs the same decode over the
// model's whole 30 s window with no cap, the library's own way, to see what the shorter window
// costs in words and saves in time.
//
// --lengths SECS,... decodes the first SECS seconds of each file instead of the whole file: the
// decodes a growing utterance's partials take. --runs N decodes each N times; --warmup N decodes
// the first one N times before, unreported, so that the first timed decode does not also pay
// for the memory the library sets up on its first use.
//
// --flash-attn yes loads the model with whisper.cpp's flash attention, which its default context
// parameters turn on and the engine turns off (WhisperOptions::flashAttention): for figures taken
// with it.
//
// With no file it only loads the model: its load time and memory.
//
// Usage: whisper_decode [--model ORG/NAME] [--weights f16|q8_0|q5_0|q5_1] [--threads N]
//                       [--load-threads N] [--window audio+2|SECS|full] [--lengths SECS,...]
//                       [--runs N] [--warmup N] [--flash-attn yes|no] [FILE.raw...]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/raw_audio.h"
#include "harkline/platform/linux/recognizer/samples.h"
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"
#include "harkline/platform/linux/recognizer/whisper/hub_model.h"
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"
#include "harkline/platform/linux/recognizer/whisper/options.h"
#include "harkline/platform/linux/recognizer/whisper/text.h"
#include "harkline/platform/linux/recognizer/whisper/whispercpp_model.h"
#include "whisper.h"

namespace {

using harkline::WhisperModel;
using json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: whisper_decode [--model ORG/NAME] [--weights f16|q8_0|q5_0|q5_1] [--threads N]\n"
    "                      [--load-threads N] [--window audio+2|SECS|full] [--lengths SECS,...]\n"
    "                      [--runs N] [--warmup N] [--flash-attn yes|no] [FILE.raw...]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

struct Settings {
  std::string repo;  // empty: the engine's first model in the cache
  harkline::WhisperWeights weights = harkline::WhisperOptions{}.weights;
  int threads = harkline::WhisperOptions{}.threads;
  int loadThreads = harkline::WhisperOptions{}.loadThreads;
  bool fullWindow = false;
  double leastWindowSecs = 0;   // with the engine's class
  std::vector<double> lengths;  // empty: whole files
  int runs = 1;
  int warmup = 0;
  bool flashAttention = harkline::WhisperOptions{}.flashAttention;
  std::vector<std::string> files;
};

std::optional<harkline::WhisperWeights> weightsNamed(const std::string& name) {
  for (harkline::WhisperWeights weights :
       {harkline::WhisperWeights::kF16, harkline::WhisperWeights::kQ8_0,
        harkline::WhisperWeights::kQ5_0, harkline::WhisperWeights::kQ5_1}) {
    if (name == harkline::whisperWeightsName(weights)) return weights;
  }
  return std::nullopt;
}

bool count(const char* text, int least, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < least || value > 1024) return false;
  *out = static_cast<int>(value);
  return true;
}

bool secondsList(const char* text, std::vector<double>* out) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    const double secs = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !(secs > 0)) return false;
    out->push_back(secs);
  }
  return !out->empty();
}

// False with a message on standard error when the arguments are not understood.
bool parse(int argc, char** argv, Settings* settings) {
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    const bool hasValue = at + 1 < argc;
    if (arg.rfind("--", 0) != 0) {
      settings->files.push_back(arg);
      continue;
    }
    if (!hasValue) {
      std::fprintf(stderr, "whisper_decode: %s needs a value\n", arg.c_str());
      return false;
    }
    const char* value = argv[++at];
    bool understood = true;
    if (arg == "--model") {
      settings->repo = value;
    } else if (arg == "--weights") {
      const std::optional<harkline::WhisperWeights> weights = weightsNamed(value);
      understood = weights.has_value();
      if (weights) settings->weights = *weights;
    } else if (arg == "--threads") {
      understood = count(value, 1, &settings->threads);
    } else if (arg == "--load-threads") {
      understood = count(value, 1, &settings->loadThreads);
    } else if (arg == "--window") {
      char* end = nullptr;
      const double secs = std::strtod(value, &end);
      settings->fullWindow = std::strcmp(value, "full") == 0;
      settings->leastWindowSecs = *end == '\0' && secs > 0 ? secs : 0;
      understood = settings->fullWindow || std::strcmp(value, "audio+2") == 0 ||
                   settings->leastWindowSecs > 0;
    } else if (arg == "--lengths") {
      understood = secondsList(value, &settings->lengths);
    } else if (arg == "--runs") {
      understood = count(value, 1, &settings->runs);
    } else if (arg == "--warmup") {
      understood = count(value, 0, &settings->warmup);
    } else if (arg == "--flash-attn") {
      understood = std::strcmp(value, "yes") == 0 || std::strcmp(value, "no") == 0;
      settings->flashAttention = std::strcmp(value, "yes") == 0;
    } else {
      std::fprintf(stderr, "whisper_decode: unknown option %s\n", arg.c_str());
      return false;
    }
    if (!understood) {
      std::fprintf(stderr, "whisper_decode: %s %s is not understood\n", arg.c_str(), value);
      return false;
    }
  }
  return true;
}

double wallSecs() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole process's: the library's inference threads are counted with the caller's.
double cpuSecs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MB (VmRSS now, VmHWM the peak); -1 when it cannot be read.
double statusMb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
  }
  return -1;
}

json memory() { return {{"rss_mb", statusMb("VmRSS")}, {"peak_rss_mb", statusMb("VmHWM")}}; }

void print(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
}

// The engine's decode over the model's whole window without the cap on word pieces: the
// engine's class offers no other window, and a copy of its settings here leaves the class as it
// ships. Everything but the window and the cap is as WhisperCppModel sets it.
class FullWindowModel : public WhisperModel {
 public:
  FullWindowModel(whisper_context* context, whisper_state* state, int threads)
      : context_(context), state_(state), threads_(threads) {}
  ~FullWindowModel() override {
    whisper_free_state(state_);
    whisper_free(context_);
  }
  FullWindowModel(const FullWindowModel&) = delete;
  FullWindowModel& operator=(const FullWindowModel&) = delete;

  Decoded decode(const std::vector<float>& samples, double, const std::function<bool()>&) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads_;
    params.language = "en";
    params.detect_language = false;
    params.translate = false;
    params.no_context = true;
    params.single_segment = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0;
    params.temperature_inc = 0;
    params.audio_ctx = 0;
    params.max_tokens = 0;
    Decoded out;
    int result = -1;
    try {
      result = whisper_full_with_state(context_, state_, params, samples.data(),
                                       static_cast<int>(samples.size()));
    } catch (const std::exception&) {
      result = -1;
    }
    if (result != 0) return out;
    out.outcome = Decoded::Outcome::kText;
    const whisper_token lastText = whisper_token_eot(context_);
    double logSum = 0;
    int pieces = 0;
    for (int segment = 0; segment < whisper_full_n_segments_from_state(state_); ++segment) {
      out.text += whisper_full_get_segment_text_from_state(state_, segment);
      for (int token = 0; token < whisper_full_n_tokens_from_state(state_, segment); ++token) {
        if (whisper_full_get_token_id_from_state(state_, segment, token) >= lastText) continue;
        const float p = whisper_full_get_token_p_from_state(state_, segment, token);
        logSum += std::log(std::max(p, 1e-9f));
        ++pieces;
      }
    }
    out.meanLogProb = pieces > 0 ? logSum / pieces : 0;
    return out;
  }

 private:
  whisper_context* const context_;
  whisper_state* const state_;
  const int threads_;
};

std::unique_ptr<WhisperModel> fullWindowModel(whisper_context* context, int threads) {
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(context);
  } catch (const std::exception&) {
    state = nullptr;
  }
  if (state == nullptr) {
    whisper_free(context);
    return nullptr;
  }
  return std::make_unique<FullWindowModel>(context, state, threads);
}

const char* outcomeName(WhisperModel::Decoded::Outcome outcome) {
  switch (outcome) {
    case WhisperModel::Decoded::Outcome::kText:
      return "text";
    case WhisperModel::Decoded::Outcome::kStopped:
      return "stopped";
    case WhisperModel::Decoded::Outcome::kFailed:
      break;
  }
  return "failed";
}

struct Input {
  std::string file;
  std::vector<float> samples;
};

// The files' audio, or their first seconds with --lengths; false with a message when one cannot
// be read or is shorter than a length asked for.
bool inputs(const Settings& settings, std::vector<Input>* out) {
  bool ok = true;
  for (const std::string& file : settings.files) {
    const std::vector<std::int16_t> raw = bench::readRaw(file);
    if (raw.empty()) {
      std::fprintf(stderr, "whisper_decode: %s: no audio (missing, unreadable or empty)\n",
                   file.c_str());
      ok = false;
      continue;
    }
    std::vector<float> samples(raw.size());
    // As the engine hands its audio to the model.
    for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32768.0f;
    if (settings.lengths.empty()) {
      out->push_back({file, std::move(samples)});
      continue;
    }
    for (double secs : settings.lengths) {
      const auto count = static_cast<std::size_t>(std::llround(secs * harkline::kSampleRate));
      if (count > samples.size()) {
        std::fprintf(stderr, "whisper_decode: %s has %.2f s, not %.2f\n", file.c_str(),
                     static_cast<double>(samples.size()) / harkline::kSampleRate, secs);
        ok = false;
        continue;
      }
      out->push_back({file, std::vector<float>(samples.begin(), samples.begin() + count)});
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse(argc, argv, &settings)) return usage();

  const harkline::Environment env = harkline::processEnvironment();
  const harkline::WhisperOptions shipped;
  std::optional<std::string> folder;
  if (settings.repo.empty()) {
    if (auto installed = harkline::findInstalledWhisper(env, shipped)) {
      settings.repo = installed->model.repo;
      folder = installed->folder;
    }
  } else {
    folder = harkline::hubSnapshot(env, settings.repo, "main");
  }
  if (!folder) {
    const std::string root = harkline::hubCacheRoot(env).value_or("(no HOME)");
    std::fprintf(stderr, "whisper_decode: %s is not in the model hub's cache at %s\n",
                 settings.repo.empty() ? "none of the engine's models" : settings.repo.c_str(),
                 root.c_str());
    return 1;
  }
  std::vector<Input> audio;
  if (!inputs(settings, &audio)) return 1;

  const std::optional<std::string> sha256 = harkline::hubBlobSha256(*folder + "/model.safetensors");
  bool named = false;
  for (const harkline::WhisperModelFiles& model : shipped.models) {
    named = named || (model.repo == settings.repo && sha256 == model.sha256);
  }
  if (!harkline::loadWhisperBackends()) {
    std::fprintf(stderr, "whisper_decode: whisper.cpp has no CPU backend beside its libggml\n");
    return 1;
  }
  harkline::WhisperLoadOptions load;
  load.weights = settings.weights;
  load.threads = settings.loadThreads;
  load.context.flash_attn = settings.flashAttention;
  const double loadStart = wallSecs();
  const double loadCpuStart = cpuSecs();
  harkline::WhisperLoad loaded = harkline::loadHubWhisper(*folder, load);
  const double loadSecs = wallSecs() - loadStart;
  const double loadCpuSecs = cpuSecs() - loadCpuStart;
  if (loaded.context == nullptr) {
    std::fprintf(stderr, "whisper_decode: %s: %s\n", folder->c_str(), loaded.error.c_str());
    return 1;
  }
  const json afterLoad = memory();
  const double stateStart = wallSecs();
  std::unique_ptr<WhisperModel> model =
      settings.fullWindow ? fullWindowModel(loaded.context, settings.threads)
                          : harkline::WhisperCppModel::make(loaded.context, settings.threads);
  const double stateSecs = wallSecs() - stateStart;
  if (model == nullptr) {
    std::fprintf(stderr, "whisper_decode: no decoding state for %s\n", settings.repo.c_str());
    return 1;
  }
  print({{"load",
          {{"repo", settings.repo},
           {"folder", *folder},
           {"sha256", sha256.value_or("")},
           {"engine_model", named},
           {"weights", harkline::whisperWeightsName(settings.weights)},
           {"load_threads", settings.loadThreads},
           {"flash_attn", settings.flashAttention},
           {"load_secs", loadSecs},
           {"load_cpu_secs", loadCpuSecs},
           {"rss_mb", afterLoad["rss_mb"]},
           {"peak_rss_mb", afterLoad["peak_rss_mb"]},
           {"state_secs", stateSecs},
           {"least_mean_log_prob", shipped.guard.leastMeanLogProb}}}});

  const std::function<bool()> never = [] { return false; };
  if (!audio.empty()) {
    for (int i = 0; i < settings.warmup; ++i)
      model->decode(audio.front().samples, settings.leastWindowSecs, never);
  }
  int status = 0;
  for (const Input& input : audio) {
    for (int run = 0; run < settings.runs; ++run) {
      const double wallStart = wallSecs();
      const double cpuStart = cpuSecs();
      const WhisperModel::Decoded decoded =
          model->decode(input.samples, settings.leastWindowSecs, never);
      const double wall = wallSecs() - wallStart;
      const double cpu = cpuSecs() - cpuStart;
      if (decoded.outcome != WhisperModel::Decoded::Outcome::kText) status = 1;
      print({{"file", input.file},
             {"seconds", static_cast<double>(input.samples.size()) / harkline::kSampleRate},
             {"run", run},
             {"window", settings.fullWindow            ? std::string("full")
                        : settings.leastWindowSecs > 0 ? std::to_string(settings.leastWindowSecs)
                                                       : std::string("audio+2")},
             {"threads", settings.threads},
             {"wall_secs", wall},
             {"cpu_secs", cpu},
             {"outcome", outcomeName(decoded.outcome)},
             {"text", decoded.text},
             {"caption", harkline::whispertext::caption(decoded.text, true)},
             {"mean_log_prob", decoded.meanLogProb}});
    }
  }
  print({{"end", memory()}});
  return status;
}
