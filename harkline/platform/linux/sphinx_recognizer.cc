#include "harkline/platform/linux/sphinx_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <time.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "harkline/platform/linux/resampler.h"

namespace harkline {
namespace {

// Decoder initialisation is not safe to run concurrently.
std::mutex& initMutex() {
  static std::mutex mutex;
  return mutex;
}

double threadCpuSecs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Whole-utterance decoding was measured at about three quarters of the live cost; counting it at
// the full live cost keeps the estimate on the safe side.
constexpr double kSecondPassCostRatio = 1.0;
// Less audio than this leaves the decoder's normalisation where it started.
constexpr std::size_t kWarmUpSamples = static_cast<std::size_t>(kSphinxSampleRate);

class SphinxRequest : public RecognitionRequest {
 public:
  struct Batch {
    std::deque<std::shared_ptr<const AudioBuffer>> buffers;
    bool ended = false;
    bool lost = false;  // ended because capture broke off
    bool abandoned = false;
  };

  void setShouldReportPartialResults(bool report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    partialResults_ = report;
  }
  void setAddsPunctuation(bool) override {}

  void append(std::shared_ptr<const AudioBuffer> buffer) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_ || abandoned_) return;
      if (buffer->inputLost) {
        ended_ = true;
        lost_ = true;
      } else {
        buffers_.push_back(std::move(buffer));
      }
    }
    ready_.notify_one();
  }

  void endAudio() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ready_.notify_one();
  }

  // Main thread: the task was cancelled.
  void abandon() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
      buffers_.clear();
    }
    ready_.notify_one();
  }

  // Decoder thread. Waits until there is audio, an end, or an abandonment, and takes it all.
  Batch take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !buffers_.empty() || ended_ || abandoned_; });
    Batch batch;
    batch.buffers.swap(buffers_);
    batch.ended = ended_;
    batch.lost = lost_;
    batch.abandoned = abandoned_;
    return batch;
  }

  bool partialResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return partialResults_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<const AudioBuffer>> buffers_;
  bool ended_ = false;
  bool lost_ = false;
  bool abandoned_ = false;
  bool partialResults_ = false;
};

class SphinxTask : public RecognitionTask {
 public:
  explicit SphinxTask(std::shared_ptr<SphinxRequest> request) : request_(std::move(request)) {}
  void cancel() override { request_->abandon(); }

 private:
  std::shared_ptr<SphinxRequest> request_;
};

struct Job {
  std::shared_ptr<SphinxRequest> request;
  std::shared_ptr<ResultHandler> handler;
};

// One decoder and its thread. The thread holds the decoder until the recogniser handle is gone
// and no job is left.
class Decoder {
 public:
  Decoder(ps_decoder_t* ps, EventLoop& loop, SphinxOptions options)
      : ps_(ps), loop_(loop), options_(options) {}
  ~Decoder() { ps_free(ps_); }

  static void start(std::shared_ptr<Decoder> decoder) {
    std::thread([decoder] { decoder->serve(); }).detach();
  }

  void enqueue(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty() || closing_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      decode(job);
    }
  }

  void report(const Job& job, std::optional<RecognitionResult> result,
              std::optional<RecognitionError> error) {
    loop_.post(
        [handler = job.handler, result = std::move(result), error] { (*handler)(result, error); });
  }
  void reportError(const Job& job, std::int64_t code) {
    report(job, std::nullopt, RecognitionError{code});
  }

  std::string hypothesis() {
    const char* hyp = ps_get_hyp(ps_, nullptr);
    return hyp != nullptr ? std::string(hyp) : std::string();
  }

  // Decodes `samples` once more as one whole utterance; nullopt when the decoder fails.
  std::optional<std::string> decodeWhole(const std::vector<std::int16_t>& samples) {
    if (ps_start_utt(ps_) < 0) return std::nullopt;
    const int processed = ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps_);
    if (processed < 0) return std::nullopt;
    return hypothesis();
  }

  void decode(const Job& job) {
    SphinxRequest& request = *job.request;
    if (ps_start_utt(ps_) < 0) {
      reportError(job, kDecoderFailedCode);
      return;
    }
    const bool keepWhole = !warm_ && options_.secondPassBudgetSecs > 0;
    std::vector<std::int16_t> whole;
    std::size_t decoded = 0;
    std::string last;
    const double cpuStart = threadCpuSecs();
    bool lost = false;
    Resampler resampler(kSphinxSampleRate);
    for (;;) {
      SphinxRequest::Batch batch = request.take();
      if (batch.abandoned) {
        ps_end_utt(ps_);
        reportError(job, kCancelledCode);
        return;
      }
      std::vector<std::int16_t> samples;
      for (const auto& buffer : batch.buffers) resampler.push(*buffer, samples);
      if (batch.ended) resampler.flush(samples);
      if (!samples.empty()) {
        if (ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE) < 0) {
          ps_end_utt(ps_);
          reportError(job, kDecoderFailedCode);
          return;
        }
        decoded += samples.size();
        if (keepWhole) whole.insert(whole.end(), samples.begin(), samples.end());
      }
      if (!batch.buffers.empty() && request.partialResults()) {
        std::string text = hypothesis();
        if (text != last) {
          last = text;
          report(job, RecognitionResult{false, std::move(text)}, std::nullopt);
        }
      }
      if (batch.ended) {
        lost = batch.lost;
        break;
      }
    }
    if (ps_end_utt(ps_) < 0) {
      reportError(job, kDecoderFailedCode);
      return;
    }
    std::string text = hypothesis();
    if (keepWhole && decoded >= kWarmUpSamples) {
      const double liveCpu = threadCpuSecs() - cpuStart;
      if (liveCpu * kSecondPassCostRatio <= options_.secondPassBudgetSecs) {
        if (std::optional<std::string> again = decodeWhole(whole)) text = std::move(*again);
      }
    }
    if (decoded >= kWarmUpSamples) warm_ = true;
    if (text.find_first_not_of(' ') == std::string::npos) {
      reportError(job, lost ? kAudioInputLostCode : kNoSpeechCode);
      return;
    }
    report(job, RecognitionResult{true, std::move(text)}, std::nullopt);
  }

  ps_decoder_t* const ps_;
  EventLoop& loop_;
  const SphinxOptions options_;
  bool warm_ = false;  // decoder thread only

  std::mutex mutex_;  // guards jobs_ and closing_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
};

class SphinxRecognizer : public SpeechRecognizer {
 public:
  explicit SphinxRecognizer(std::shared_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
  ~SphinxRecognizer() override { decoder_->close(); }

  bool isAvailable() override { return true; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    auto sphinxRequest = std::static_pointer_cast<SphinxRequest>(std::move(request));
    decoder_->enqueue(Job{sphinxRequest, std::make_shared<ResultHandler>(std::move(handler))});
    return std::make_shared<SphinxTask>(sphinxRequest);
  }

 private:
  std::shared_ptr<Decoder> decoder_;
};

ps_decoder_t* loadDecoder(const std::vector<std::string>& overrides) {
  const std::string dir = sphinxModelDir();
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

}  // namespace

std::string sphinxModelDir() { return HARKLINE_SPHINX_MODEL_DIR; }

std::shared_ptr<SpeechRecognizer> SphinxSpeechService::makeRecognizer(std::string_view locale) {
  if (locale != "en-US") return nullptr;
  ps_decoder_t* ps = loadDecoder(options_.decoderArgs);
  if (ps == nullptr) return nullptr;
  auto decoder = std::make_shared<Decoder>(ps, loop_, options_);
  Decoder::start(decoder);
  return std::make_shared<SphinxRecognizer>(std::move(decoder));
}

std::shared_ptr<RecognitionRequest> SphinxSpeechService::makeRequest() {
  return std::make_shared<SphinxRequest>();
}

}  // namespace harkline
