// Decodes raw mono s16le files (16 kHz, or --rate HZ) through the real recogniser backend faster
// than real time, as stream mode would hear them: one warm recogniser, one task per file, one
// after another (with --fresh, a new recogniser per file, as one-shot mode has), partial results
// asked for, in 4096-frame buffers (--frames N: N frames). Each buffer is appended once the
// decoder has gone idle after the one before, so every buffer is its own batch and the decoder is
// never behind when the audio ends: the time from endAudio() to the final report is what a live
// listener waits for.
//
// Decoder arguments (flag and value pairs) override the built-in settings; the recogniser's
// settings are the bench programs' shared ones (bench/settings.h; --help lists them with their
// values). --narrow no: the narrow search never takes over; on a slow or loaded machine a buffer
// can be appended before the decoder has gone idle, and the figures then depend on the machine's
// speed.
//
// Usage: accuracy_decode [--engine pocketsphinx|whisper|auto] [--whole] [--fresh] [--frames N]
//        [--rate HZ] [--trace] [--SETTING VALUE]... [-flag value]... [--] file.raw...
// --engine: the engine (PocketSphinx unless told; whisper and auto take the model from the model
// hub's cache, as the program does). --whole: each file decoded by the Whisper model alone, as one
// stretch, with no pipeline: that model's own ceiling.
// --trace: also prints every report as it comes, one tab-separated line each: file, audio seconds
// appended when it came, and "P:text", "F:text" or "E:code": what two builds of the recogniser
// are compared on, since it leaves the timings out.
// Prints one tab-separated line per file:
//   file, audio seconds, decoder CPU seconds (process CPU from the first buffer to the final
//   report), seconds from endAudio() to the final report, "final" or "error CODE", final text,
//   and the audio seconds appended when the first partial with text came (-1: none came).

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/raw_audio.h"
#include "bench/settings.h"
#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/recognizer/recognizer.h"
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"
#include "harkline/platform/linux/recognizer/whisper/text.h"
#if HARKLINE_WITH_WHISPER
#include "harkline/platform/linux/recognizer/whisper/hub_model.h"
#include "harkline/platform/linux/recognizer/whisper/whispercpp_model.h"
#endif

namespace {

// A 16 kHz source's 4096-frame buffers; --frames 1365 gives what a 48 kHz source's become.
std::size_t bufferFrames = 4096;
// The files' rate (--rate 48000: files at a microphone's rate, converted as captured audio is).
double fileRate = 16000;
// The decoder counts as idle when the whole process used less than this share of one core over
// two polls in a row; a busy decoder thread alone uses all of it.
constexpr double kPollSecs = 0.002;
constexpr double kIdleShare = 0.15;

// Text on one tab-separated line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return text;
}

double processCpuSecs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double monotonicSecs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the files one after another on the main loop; every step is posted work, so the
// recogniser is used from the main thread only, as the program uses it.
class Run {
 public:
  Run(harkline::AsioLoop& loop, harkline::RecognizerOptions options, std::vector<std::string> files,
      bool fresh, bool trace)
      : loop_(loop),
        speech_(loop, options),
        files_(std::move(files)),
        fresh_(fresh),
        trace_(trace) {}

  int status() const { return status_; }

  void next() {
    task_.reset();
    request_.reset();
    if (index_ == files_.size()) {
      loop_.stop();
      return;
    }
    if (fresh_ || !recognizer_) {
      recognizer_.reset();
      recognizer_ = speech_.makeRecognizer("en-US");
      if (!recognizer_) {
        std::fprintf(stderr, "accuracy_decode: the model cannot be loaded\n");
        status_ = 1;
        loop_.stop();
        return;
      }
    }
    samples_ = bench::readRaw(files_[index_]);
    at_ = 0;
    firstPartialSecs_ = -1;
    request_ = speech_.makeRequest();
    request_->setShouldReportPartialResults(true);
    cpuStart_ = processCpuSecs();
    task_ = recognizer_->recognitionTask(request_,
                                         [this](std::optional<harkline::RecognitionResult> result,
                                                std::optional<harkline::RecognitionError> error) {
                                           if (trace_) traceReport(result, error);
                                           if (result && !result->isFinal) {
                                             partial(*result);
                                             return;
                                           }
                                           finished(result, error);
                                         });
    feed();
  }

 private:
  void feed() {
    if (at_ >= samples_.size()) {
      ended_ = monotonicSecs();
      request_->endAudio();
      return;
    }
    auto buffer = std::make_shared<harkline::AudioBuffer>();
    buffer->format = {fileRate, 1};
    buffer->samples.assign(samples_.begin() + static_cast<std::ptrdiff_t>(at_),
                           samples_.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(samples_.size(), at_ + bufferFrames)));
    at_ += bufferFrames;
    request_->append(std::move(buffer));
    idlePolls_ = 0;
    pollCpu_ = processCpuSecs();
    loop_.postAfter(kPollSecs, [this, generation = generation_] { poll(generation); });
  }

  void poll(unsigned generation) {
    if (generation != generation_) return;
    const double cpu = processCpuSecs();
    idlePolls_ = cpu - pollCpu_ < kIdleShare * kPollSecs ? idlePolls_ + 1 : 0;
    pollCpu_ = cpu;
    if (idlePolls_ >= 2) {
      feed();
      return;
    }
    loop_.postAfter(kPollSecs, [this, generation] { poll(generation); });
  }

  // The audio appended so far, in seconds of the file.
  double appendedSecs() const {
    return static_cast<double>(std::min(at_, samples_.size())) / fileRate;
  }

  void traceReport(const std::optional<harkline::RecognitionResult>& result,
                   const std::optional<harkline::RecognitionError>& error) {
    const std::string report = result ? (result->isFinal ? "F:" : "P:") + oneLine(result->text)
                                      : "E:" + std::to_string(error ? error->code : 0);
    std::printf("%s\t%.3f\t%s\n", files_[index_].c_str(), appendedSecs(), report.c_str());
    std::fflush(stdout);
  }

  void partial(const harkline::RecognitionResult& result) {
    if (firstPartialSecs_ >= 0 || result.text.find_first_not_of(' ') == std::string::npos) return;
    firstPartialSecs_ = appendedSecs();
  }

  void finished(const std::optional<harkline::RecognitionResult>& result,
                const std::optional<harkline::RecognitionError>& error) {
    ++generation_;
    const double endSecs = at_ >= samples_.size() ? monotonicSecs() - ended_ : -1;
    const double cpu = processCpuSecs() - cpuStart_;
    std::string outcome = result ? "final" : "error " + std::to_string(error ? error->code : 0);
    const std::string text = oneLine(result ? result->text : "");
    std::printf("%s\t%.3f\t%.3f\t%.3f\t%s\t%s\t%.3f\n", files_[index_].c_str(),
                static_cast<double>(samples_.size()) / fileRate, cpu, endSecs, outcome.c_str(),
                text.c_str(), firstPartialSecs_);
    std::fflush(stdout);
    ++index_;
    loop_.post([this] { next(); });
  }

  harkline::AsioLoop& loop_;
  harkline::LocalSpeechService speech_;
  const std::vector<std::string> files_;
  const bool fresh_;
  const bool trace_;
  std::shared_ptr<harkline::SpeechRecognizer> recognizer_;
  std::shared_ptr<harkline::RecognitionRequest> request_;
  std::shared_ptr<harkline::RecognitionTask> task_;
  std::vector<std::int16_t> samples_;
  std::size_t index_ = 0;
  std::size_t at_ = 0;
  unsigned generation_ = 0;  // tells a file's polls from the next file's
  int idlePolls_ = 0;
  double pollCpu_ = 0;
  double cpuStart_ = 0;
  double ended_ = 0;
  double firstPartialSecs_ = -1;
  int status_ = 0;
};

// Each file decoded by the Whisper model alone, whole, as one stretch in a final's window: what
// the model makes of the utterance with all of it at once, the ceiling of what the engine's
// pipeline can get. The same line per file as the pipeline's, the decode's wall time as the time
// after the end of audio.
int decodeWhole(const harkline::WhisperOptions& options, const std::vector<std::string>& files) {
#if HARKLINE_WITH_WHISPER
  const std::optional<harkline::InstalledWhisper> installed =
      harkline::findInstalledWhisper(harkline::processEnvironment(), options);
  if (!installed) {
    std::fprintf(stderr, "accuracy_decode: no Whisper model in the model hub's cache\n");
    return 1;
  }
  harkline::WhisperLoadOptions load;
  load.weights = options.weights;
  load.threads = options.loadThreads;
  load.context.flash_attn = options.flashAttention;
  const harkline::WhisperLoad loaded = harkline::loadHubWhisper(installed->folder, load);
  std::unique_ptr<harkline::WhisperCppModel> model =
      harkline::WhisperCppModel::make(loaded.context, options.threads);
  if (model == nullptr) {
    std::fprintf(stderr, "accuracy_decode: %s\n", loaded.error.c_str());
    return 1;
  }
  for (const std::string& file : files) {
    const std::vector<std::int16_t> samples = bench::readRaw(file);
    std::vector<float> audio(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) audio[i] = samples[i] / 32768.0f;
    const double cpu = processCpuSecs();
    const double start = monotonicSecs();
    const harkline::WhisperModel::Decoded decoded =
        model->decode(audio, options.finals.windowSecs, [] { return false; });
    const double took = monotonicSecs() - start;
    const bool text = decoded.outcome == harkline::WhisperModel::Decoded::Outcome::kText;
    std::printf("%s\t%.3f\t%.3f\t%.3f\t%s\t%s\t-1\n", file.c_str(),
                static_cast<double>(samples.size()) / harkline::kSampleRate, processCpuSecs() - cpu,
                took, text ? "final" : "error 1101",
                oneLine(harkline::whispertext::caption(decoded.text, true)).c_str());
    std::fflush(stdout);
  }
  return 0;
#else
  (void)options;
  (void)files;
  std::fprintf(stderr, "accuracy_decode: built without whisper.cpp\n");
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  harkline::RecognizerOptions options;
  options.engine = harkline::EngineKind::kPocketsphinx;
  options.environment = harkline::processEnvironment();
  bool whole = false;
  bool fresh = false;
  bool trace = false;
  double frames = static_cast<double>(bufferFrames);
  std::vector<bench::Setting> settings = bench::recognizerSettings(options);
  settings.push_back({"--engine", "NAME", "pocketsphinx, whisper or auto (as the program picks)",
                      [&options](const std::string& name) {
                        if (name == "pocketsphinx") {
                          options.engine = harkline::EngineKind::kPocketsphinx;
                        } else if (name == "whisper") {
                          options.engine = harkline::EngineKind::kWhisper;
                        } else if (name == "auto") {
                          options.engine = harkline::EngineKind::kAuto;
                        } else {
                          return false;
                        }
                        return true;
                      },
                      [&options] {
                        switch (options.engine) {
                          case harkline::EngineKind::kPocketsphinx:
                            return std::string("pocketsphinx");
                          case harkline::EngineKind::kWhisper:
                            return std::string("whisper");
                          default:
                            return std::string("auto");
                        }
                      }});
  settings.push_back(bench::switchSetting(
      "--whole", "each file decoded whole by the Whisper model alone, no pipeline", whole));
  settings.push_back(bench::switchSetting("--fresh", "a new recogniser per file", fresh));
  settings.push_back(bench::switchSetting("--trace", "every report as it comes, too", trace));
  settings.push_back(bench::numberSetting("--frames", "N", "frames per buffer", frames));
  settings.push_back(bench::numberSetting("--rate", "HZ", "the files' rate", fileRate));
  const char* usage =
      "accuracy_decode [--engine pocketsphinx|whisper|auto] [--whole] [--fresh] [--frames N] "
      "[--rate HZ] [--trace] [--SETTING VALUE]... [-flag value]... [--] file.raw...";
  int i = bench::parseSettings(argc, argv, usage, settings, &options.sphinx.decoderArgs);
  bufferFrames = std::max<std::size_t>(1, static_cast<std::size_t>(frames));
  std::vector<std::string> files;
  for (; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  if (whole) return decodeWhole(options.whisper, files);
  harkline::AsioLoop loop;
  Run run(loop, options, std::move(files), fresh, trace);
  loop.post([&run] { run.next(); });
  loop.run();
  return run.status();
}
