// Decodes raw 16 kHz mono s16le files through the real recogniser backend, each on a fresh
// recogniser (as one-shot mode does), buffers fed as fast as the decoder takes them, and prints
// one line per file: "<seconds from the end of audio to the final report, the whole decode when
// fed this fast>\t<final text or error>".
//
// Usage: decode_bench [--no-second-pass] file.raw...

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/sphinx_recognizer.h"

namespace {

std::vector<std::int16_t> readRaw(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  harkline::SphinxOptions options;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--no-second-pass") == 0) {
    options.secondPassBudgetSecs = 0;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    harkline::AsioLoop loop;
    harkline::SphinxSpeechService speech(loop, options);
    auto recognizer = speech.makeRecognizer("en-US");
    if (!recognizer) {
      std::fprintf(stderr, "decode_bench: the model cannot be loaded\n");
      return 1;
    }
    auto request = speech.makeRequest();
    std::string outcome;
    std::chrono::steady_clock::time_point ended;
    double delay = 0;
    auto task =
        recognizer->recognitionTask(request, [&](std::optional<harkline::RecognitionResult> result,
                                                 std::optional<harkline::RecognitionError> error) {
          if (result && !result->isFinal) return;
          delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
          outcome = result ? result->text : "error " + std::to_string(error->code);
          loop.stop();
        });
    const std::vector<std::int16_t> samples = readRaw(argv[i]);
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
      auto buffer = std::make_shared<harkline::AudioBuffer>();
      buffer->format = {16000, 1};
      buffer->samples.assign(samples.begin() + at,
                             samples.begin() + std::min(samples.size(), at + 4096));
      request->append(std::move(buffer));
    }
    ended = std::chrono::steady_clock::now();
    request->endAudio();
    loop.run();
    std::printf("%.3f\t%s\n", delay, outcome.c_str());
  }
  return 0;
}
