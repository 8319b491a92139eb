// Decodes raw 16 kHz mono s16le files through the real recogniser backend and prints one line per
// file: "<seconds from the end of audio to the final report>\t<final text or error>". Each file is
// decoded on a fresh recogniser (as one-shot mode does) unless --warm is given, which decodes them
// one after another on one recogniser (as stream mode does). The engine is the one the program
// takes: Whisper when its model is in the model hub's cache (HF_HUB_CACHE=/nonexistent: none).
//
// Buffers are fed as fast as the decoder takes them, so that the time includes the whole decode,
// unless --pace SPEED feeds them at SPEED times real time: then it is the work left at the end of
// audio, as live capture sees it (SPEED 1 is live; 2 is safe while decoding runs at under half of
// real time).
//
// The recogniser's settings are the bench programs' shared ones (bench/settings.h; --help lists
// them with their values): --pauses no --longest-segment 0 decodes each task as one utterance of
// the decoder, --narrow no keeps the wide search however far decoding falls behind (needed for
// figures of the wide search when buffers come faster than real time).
//
// Usage: decode_bench [--warm] [--pace SPEED] [--SETTING VALUE]... [-flag value]... file.raw...

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/raw_audio.h"
#include "bench/settings.h"
#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/recognizer/recognizer.h"

namespace {

constexpr std::size_t kFrames = 4096;

}  // namespace

int main(int argc, char** argv) {
  harkline::RecognizerOptions options;
  // The engine the program would take: Whisper when its model is in the model hub's cache.
  options.environment = harkline::processEnvironment();
  bool warm = false;
  double pace = 0;
  std::vector<bench::Setting> settings = bench::recognizerSettings(options);
  settings.push_back(bench::switchSetting(
      "--warm", "decode the files one after another on one recogniser, as stream mode does", warm));
  settings.push_back(bench::numberSetting(
      "--pace", "SPEED", "feed the audio at SPEED times real time (0: as fast as taken)", pace));
  const char* usage =
      "decode_bench [--warm] [--pace SPEED] [--SETTING VALUE]... [-flag value]... file.raw...";
  const int at = bench::parseSettings(argc, argv, usage, settings, &options.sphinx.decoderArgs);
  if (at == argc) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  // The loop runs on a thread of its own for the whole run, so that one recogniser can serve
  // every file; reports come to the handler there.
  harkline::AsioLoop loop;
  std::thread looper([&loop] { loop.run(); });
  harkline::LocalSpeechService speech(loop, options);
  std::mutex mutex;
  std::condition_variable reported;
  std::shared_ptr<harkline::SpeechRecognizer> recognizer;
  for (int i = at; i < argc; ++i) {
    if (!recognizer || !warm) recognizer = speech.makeRecognizer("en-US");
    if (!recognizer) {
      std::fprintf(stderr, "decode_bench: the model cannot be loaded\n");
      return 1;
    }
    auto request = speech.makeRequest();
    std::string outcome;
    bool done = false;
    std::chrono::steady_clock::time_point ended;
    double delay = 0;
    auto task =
        recognizer->recognitionTask(request, [&](std::optional<harkline::RecognitionResult> result,
                                                 std::optional<harkline::RecognitionError> error) {
          if (result && !result->isFinal) return;
          std::lock_guard<std::mutex> lock(mutex);
          delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
          outcome = result ? result->text : "error " + std::to_string(error->code);
          done = true;
          reported.notify_one();
        });
    const std::vector<std::int16_t> samples = bench::readRaw(argv[i]);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t from = 0; from < samples.size(); from += kFrames) {
      if (pace > 0) {
        std::this_thread::sleep_until(
            start + std::chrono::duration<double>(static_cast<double>(from + kFrames) /
                                                  harkline::kSampleRate / pace));
      }
      auto buffer = std::make_shared<harkline::AudioBuffer>();
      buffer->format = {harkline::kSampleRate, 1};
      buffer->samples.assign(samples.begin() + from,
                             samples.begin() + std::min(samples.size(), from + kFrames));
      request->append(std::move(buffer));
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended = std::chrono::steady_clock::now();
      request->endAudio();
      reported.wait(lock, [&done] { return done; });
    }
    std::printf("%.3f\t%s\n", delay, outcome.c_str());
    std::fflush(stdout);
  }
  recognizer.reset();
  loop.post([&loop] { loop.stop(); });
  looper.join();
  return 0;
}
