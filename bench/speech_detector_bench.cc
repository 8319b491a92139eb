// Runs candidate tests for speech side by side over raw 16 kHz mono s16le files, each fed in
// 1365-sample buffers (what 4096 frames of 48 kHz capture become), and prints one line per file
// and candidate:
//
//   <candidate> TAB <file> TAB <audio s> TAB <CPU s of the test> TAB <stretches>
//
// A stretch FROM-TO is where the test said speech: from the end of the buffer after which it
// began to say so to the end of the one after which it stopped, in seconds from the file's start,
// comma separated ("-" for none). A latched test (the speech detector) says it at one buffer, and
// the next task's test starts fresh after it. A warm test has heard the whole file once before it
// is measured, as a test kept from task to task would have heard the room. The candidates:
//
//   speech-detector               the recogniser's SpeechDetector as shipped: with the voice model
//                               beside whisper.cpp's libraries, when the build has one
//   speech-detector-own-rule      the same without the voice model (speechDetector.asksVoiceModel
//                               off)
//   speech-detector-no-silence-floor
//                               the detector's own rule with windows of digital silence left out
//                               of the floor (speechDetector.silenceIsFloor off)
//   speech-detector voice V/U/K   with the voice model at voiceProbability V, unvoicedProbability
//                               U and voiceWindows K: the settings around the shipped ones
//   webrtc [warm] PRE LIKELIHOOD N=n
//                               webrtc::AudioProcessing's voice detection on 10 ms frames, n
//                               voiced frames in a row; PRE is plain, ns (its noise suppression
//                               in front) or ns+agc (and its adaptive digital gain control)
//   decoder[-dither] [warm]     PocketSphinx's voice activity with the shipped settings (and
//                               -dither yes -seed 1); its CPU is the whole decoder's
//
// --only TEXT keeps the candidates whose name holds TEXT (repeatable).
//
// Usage: speech_detector_bench [--only TEXT]... FILE.raw...

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/raw_audio.h"
#include "harkline/platform/linux/recognizer/levels.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"
#include "harkline/platform/linux/recognizer/silero/silero_model.h"
#include "harkline/platform/linux/recognizer/speech_detector.h"

namespace {

using harkline::kSampleRate;

constexpr std::size_t kBuffer = 1365;
constexpr int kWebrtcFrame = kSampleRate / 100;
constexpr int kRuns[] = {1, 3, 5, 10};

double threadCpuSecs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// What one reading of a test said over a file: the stretches in which it said speech, from the
// end of the buffer after which it began to the end of the one after which it stopped.
class Reading {
 public:
  void say(bool speech, double secs) {
    if (speech && !on_) stretches_.push_back({secs, secs});
    if (!speech && on_) stretches_.back().second = secs;
    on_ = speech;
  }
  void end(double secs) { say(false, secs); }
  std::string text() const {
    std::string text;
    for (const auto& [from, to] : stretches_) {
      char one[48];
      std::snprintf(one, sizeof one, "%s%.4f-%.4f", text.empty() ? "" : ",", from, to);
      text += one;
    }
    return text.empty() ? "-" : text;
  }

 private:
  bool on_ = false;
  std::vector<std::pair<double, double>> stretches_;
};

// One test, or one run of a test read several ways (a name each). start() makes it fresh for a
// file; push() tells readings[k] after each buffer what reading k says; a warm test hears the
// file once before it is measured, as a test kept from task to task would have heard the room.
class Candidate {
 public:
  virtual ~Candidate() = default;
  virtual std::vector<std::string> names() const = 0;
  // False when the test cannot be made.
  virtual bool start() = 0;
  // The next audio is measured: a warm test keeps what it learnt of the audio before.
  virtual void rewind() {}
  virtual bool warm() const { return false; }
  virtual void push(const std::vector<std::int16_t>& buffer, double endSecs,
                    std::vector<Reading>& readings) = 0;
  virtual void finish() {}
};

// A test that stays passed: it says speech at the buffer where it passes, and the next task's
// test starts fresh after it.
class LatchedTest : public Candidate {
 public:
  LatchedTest(std::string name, harkline::SpeechDetectorOptions options,
              harkline::VoiceModel* voice = nullptr)
      : name_(std::move(name)), options_(options), voice_(voice) {}
  std::vector<std::string> names() const override { return {name_}; }
  bool start() override {
    test_.emplace(options_, voice_);
    return true;
  }
  void push(const std::vector<std::int16_t>& buffer, double endSecs,
            std::vector<Reading>& readings) override {
    test_->push(buffer);
    if (!test_->passed()) return;
    readings[0].say(true, endSecs);
    readings[0].say(false, endSecs);
    test_.emplace(options_, voice_);
  }

 private:
  const std::string name_;
  const harkline::SpeechDetectorOptions options_;
  harkline::VoiceModel* const voice_;
  std::optional<harkline::SpeechDetector> test_;
};

enum class Front { kPlain, kSuppression, kSuppressionAndGain };

// Says speech while the last n 10 ms frames were voiced, for each n of kRuns.
class WebrtcVoice : public Candidate {
 public:
  WebrtcVoice(Front front, webrtc::VoiceDetection::Likelihood likelihood, bool warm)
      : front_(front), likelihood_(likelihood), warm_(warm) {}

  std::vector<std::string> names() const override {
    static const char* const kFronts[] = {"plain", "ns", "ns+agc"};
    static const char* const kLikelihoods[] = {"very-low", "low", "moderate", "high"};
    std::vector<std::string> names;
    for (int run : kRuns) {
      names.push_back(std::string("webrtc ") + (warm_ ? "warm " : "") +
                      kFronts[static_cast<int>(front_)] + " " + kLikelihoods[likelihood_] +
                      " N=" + std::to_string(run));
    }
    return names;
  }
  bool warm() const override { return warm_; }

  bool start() override {
    apm_.reset(webrtc::AudioProcessing::Create());
    if (!apm_) return false;
    constexpr int kOk = webrtc::AudioProcessing::kNoError;
    bool made = apm_->voice_detection()->Enable(true) == kOk &&
                apm_->voice_detection()->set_likelihood(likelihood_) == kOk;
    if (front_ != Front::kPlain) {
      made = made &&
             apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) == kOk &&
             apm_->noise_suppression()->Enable(true) == kOk;
    }
    if (front_ == Front::kSuppressionAndGain) {
      made = made && apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == kOk &&
             apm_->gain_control()->Enable(true) == kOk;
    }
    rewind();
    return made;
  }

  void rewind() override {
    held_.clear();
    voicedRun_ = 0;
  }

  void push(const std::vector<std::int16_t>& buffer, double endSecs,
            std::vector<Reading>& readings) override {
    held_.insert(held_.end(), buffer.begin(), buffer.end());
    std::size_t used = 0;
    for (; used + kWebrtcFrame <= held_.size(); used += kWebrtcFrame) {
      webrtc::AudioFrame frame;
      frame.sample_rate_hz_ = kSampleRate;
      frame.num_channels_ = 1;
      frame.samples_per_channel_ = kWebrtcFrame;
      std::copy_n(held_.begin() + used, kWebrtcFrame, frame.data_);
      const bool voiced = apm_->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError &&
                          apm_->voice_detection()->stream_has_voice();
      voicedRun_ = voiced ? voicedRun_ + 1 : 0;
      // A run that reaches n and ends within one buffer still said speech after it.
      for (std::size_t k = 0; k < std::size(kRuns); ++k) {
        if (voicedRun_ == kRuns[k]) readings[k].say(true, endSecs);
        if (voicedRun_ == 0) readings[k].say(false, endSecs);
      }
    }
    held_.erase(held_.begin(), held_.begin() + used);
  }

 private:
  const Front front_;
  const webrtc::VoiceDetection::Likelihood likelihood_;
  const bool warm_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<std::int16_t> held_;
  int voicedRun_ = 0;
};

// The decoder's own voice activity after each buffer. Fresh, it says speech for about the first
// second of its first audio that is not digital silence, whatever that is; warm, it has decoded
// the file once in an utterance before.
class DecoderVoice : public Candidate {
 public:
  DecoderVoice(std::string name, std::vector<std::string> args, bool warm)
      : name_(std::move(name)), args_(std::move(args)), warm_(warm) {}
  std::vector<std::string> names() const override { return {name_ + (warm_ ? " warm" : "")}; }
  bool warm() const override { return warm_; }

  bool start() override {
    harkline::SphinxOptions options;
    options.catchUp.narrowWhenBehind = false;  // voice activity is the front end's alone
    options.decoderArgs = args_;
    decoder_ = harkline::loadPocketsphinxDecoder(options);
    return decoder_ && decoder_->startUtterance();
  }

  void rewind() override {
    decoder_->endUtterance();
    decoder_->startUtterance();
  }

  void push(const std::vector<std::int16_t>& buffer, double endSecs,
            std::vector<Reading>& readings) override {
    const bool speech = decoder_->process(buffer.data(), buffer.size()) && decoder_->inSpeech();
    readings[0].say(speech, endSecs);
  }

  void finish() override {
    decoder_->endUtterance();
    decoder_.reset();
  }

 private:
  const std::string name_;
  const std::vector<std::string> args_;
  const bool warm_;
  std::unique_ptr<harkline::SphinxDecoder> decoder_;
};

// The voice model as the recogniser loads it, for the whole run; nullptr when the build has none.
harkline::VoiceModel* voiceModel() {
  static const std::unique_ptr<harkline::VoiceModel> model = [] {
    const std::string path = harkline::sileroWeightsPath();
    harkline::SileroLoad load = harkline::loadSileroVoiceModel(path);
    if (load.model == nullptr) {
      std::fprintf(stderr, "speech_detector_bench: no voice model (%s)\n", load.error.c_str());
    }
    return std::move(load.model);
  }();
  return model.get();
}

std::vector<std::unique_ptr<Candidate>> allCandidates() {
  std::vector<std::unique_ptr<Candidate>> all;
  harkline::SpeechDetectorOptions ownRule;
  ownRule.asksVoiceModel = false;
  harkline::SpeechDetectorOptions noSilenceFloor = ownRule;
  noSilenceFloor.silenceIsFloor = false;
  all.push_back(std::make_unique<LatchedTest>("speech-detector", harkline::SpeechDetectorOptions{},
                                              voiceModel()));
  all.push_back(std::make_unique<LatchedTest>("speech-detector-own-rule", ownRule));
  all.push_back(std::make_unique<LatchedTest>("speech-detector-no-silence-floor", noSilenceFloor));
  if (voiceModel() != nullptr) {
    const struct {
      double voice, unvoiced;
      int windows;
    } around[] = {{0.9, 0.9, 2}, {0.5, 0.5, 3},  {0.9, 0.5, 2}, {0.9, 0.2, 2},
                  {0.8, 0.3, 2}, {0.95, 0.3, 2}, {0.9, 0.3, 3}, {0.9, 0.3, 1}};
    for (const auto& setting : around) {
      harkline::SpeechDetectorOptions options;
      options.voiceProbability = setting.voice;
      options.unvoicedProbability = setting.unvoiced;
      options.voiceWindows = setting.windows;
      char name[64];
      std::snprintf(name, sizeof name, "speech-detector voice %g/%g/%d", setting.voice,
                    setting.unvoiced, setting.windows);
      all.push_back(std::make_unique<LatchedTest>(name, options, voiceModel()));
    }
  }
  for (bool warm : {false, true}) {
    for (Front front : {Front::kPlain, Front::kSuppression, Front::kSuppressionAndGain}) {
      for (auto likelihood :
           {webrtc::VoiceDetection::kVeryLowLikelihood, webrtc::VoiceDetection::kLowLikelihood,
            webrtc::VoiceDetection::kModerateLikelihood, webrtc::VoiceDetection::kHighLikelihood}) {
        all.push_back(std::make_unique<WebrtcVoice>(front, likelihood, warm));
      }
    }
  }
  for (bool warm : {false, true}) {
    all.push_back(std::make_unique<DecoderVoice>("decoder", std::vector<std::string>{}, warm));
    all.push_back(std::make_unique<DecoderVoice>(
        "decoder-dither", std::vector<std::string>{"-dither", "yes", "-seed", "1"}, warm));
  }
  return all;
}

bool kept(const Candidate& candidate, const std::vector<std::string>& only) {
  if (only.empty()) return true;
  for (const std::string& name : candidate.names()) {
    for (const std::string& text : only) {
      if (name.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// Feeds `samples` in capture-sized buffers; the CPU seconds the test took.
double feed(Candidate& candidate, const std::vector<std::int16_t>& samples,
            std::vector<Reading>& readings) {
  double cpu = 0;
  std::vector<std::int16_t> buffer;
  for (std::size_t from = 0; from < samples.size(); from += kBuffer) {
    const std::size_t to = std::min(samples.size(), from + kBuffer);
    buffer.assign(samples.begin() + from, samples.begin() + to);
    const double before = threadCpuSecs();
    candidate.push(buffer, static_cast<double>(to) / kSampleRate, readings);
    cpu += threadCpuSecs() - before;
  }
  return cpu;
}

int usage() {
  std::fprintf(stderr, "usage: speech_detector_bench [--only TEXT]... FILE.raw...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only;
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    if (std::strcmp(argv[at], "--only") == 0 && at + 1 < argc) {
      only.push_back(argv[++at]);
    } else {
      return usage();
    }
  }
  if (at == argc) return usage();
  std::vector<std::unique_ptr<Candidate>> candidates;
  for (auto& candidate : allCandidates()) {
    if (kept(*candidate, only)) candidates.push_back(std::move(candidate));
  }
  for (; at < argc; ++at) {
    const std::vector<std::int16_t> samples = bench::readRaw(argv[at]);
    const double audioSecs = static_cast<double>(samples.size()) / kSampleRate;
    for (auto& candidate : candidates) {
      const std::vector<std::string> names = candidate->names();
      if (!candidate->start()) {
        std::fprintf(stderr, "speech_detector_bench: %s could not be made\n", names[0].c_str());
        return 1;
      }
      std::vector<Reading> readings(names.size());
      if (candidate->warm()) {
        feed(*candidate, samples, readings);
        candidate->rewind();
        readings.assign(names.size(), Reading());
      }
      const double cpu = feed(*candidate, samples, readings);
      candidate->finish();
      for (std::size_t k = 0; k < names.size(); ++k) {
        readings[k].end(audioSecs);
        std::printf("%s\t%s\t%.4f\t%.6f\t%s\n", names[k].c_str(), argv[at], audioSecs, cpu,
                    readings[k].text().c_str());
      }
    }
  }
  return 0;
}
