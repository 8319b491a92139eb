#include "harkline/platform/linux/sphinx_decoder.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "harkline/platform/linux/noise_suppressor.h"
#include "harkline/platform/linux/sphinx_energy.h"
#include "harkline/platform/linux/sphinx_front_end.h"

namespace harkline {
namespace {

double durationSecs(const AudioBuffer& buffer) {
  if (buffer.format.sampleRate <= 0 || buffer.format.channels == 0) return 0;
  return static_cast<double>(buffer.samples.size()) / buffer.format.channels /
         buffer.format.sampleRate;
}

}  // namespace

SphinxDecoder::SphinxDecoder(ps_decoder_t* ps, EventLoop& loop, const SphinxOptions& options)
    : ps_(ps),
      loop_(loop),
      options_(options),
      passes_(ps, options),
      coldStart_(std::make_unique<SphinxColdStart>(ps, options.coldStartSpeechSecs)) {}

SphinxDecoder::~SphinxDecoder() {
  coldStart_.reset();
  ps_free(ps_);
}

void SphinxDecoder::start(std::shared_ptr<SphinxDecoder> decoder) {
  std::thread([decoder] { decoder->serve(); }).detach();
}

void SphinxDecoder::enqueue(std::shared_ptr<SphinxRequest> request,
                            std::shared_ptr<ResultHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(request), std::move(handler)});
  }
  wake_.notify_one();
}

void SphinxDecoder::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
}

void SphinxDecoder::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run(job);
  }
}

void SphinxDecoder::report(const Job& job, std::optional<RecognitionResult> result,
                           std::optional<RecognitionError> error) {
  loop_.post(
      [handler = job.handler, result = std::move(result), error] { (*handler)(result, error); });
}

void SphinxDecoder::reportError(const Job& job, std::int64_t code) {
  report(job, std::nullopt, RecognitionError{code});
}

void SphinxDecoder::run(const Job& job) {
  SphinxRequest& request = *job.request;
  if (!passes_.begin()) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  SphinxFrontEnd frontEnd;
  // Hiss alone can become words: nothing is reported until the task has heard a rise over it.
  SphinxEnergyGate energy;
  NoiseSuppressor suppressor(options_.hissSuppressionDb);
  SphinxColdStart& coldStart = *coldStart_;
  coldStart.forget();  // a task given up or failed may have left audio held
  // The cold start hands held audio over at once, and decoding then lags behind by up to that
  // much until it has caught up: no sign of a machine too slow for the wide search.
  double heldBackSecs = 0;
  std::string last;
  bool lost = false;
  for (;;) {
    SphinxRequest::Batch batch = request.take();
    if (batch.abandoned) {
      passes_.abandon();
      reportError(job, kCancelledCode);
      return;
    }
    double queuedSecs = 0;
    for (const auto& buffer : batch.buffers) queuedSecs += durationSecs(*buffer);
    for (const auto& buffer : batch.buffers) {
      queuedSecs -= durationSecs(*buffer);
      const std::vector<std::int16_t>& samples = frontEnd.samples(*buffer);
      energy.add(samples);
      const std::vector<std::int16_t>& heard = suppressor.push(samples);
      const std::vector<std::int16_t>& ready = coldStart.push(heard);
      if (ready.size() > heard.size()) {
        heldBackSecs = static_cast<double>(ready.size() - heard.size()) / kSphinxSampleRate;
      } else if (queuedSecs <= 0) {
        heldBackSecs = 0;
      }
      if (!passes_.decode(ready, std::max(0.0, queuedSecs - heldBackSecs))) {
        reportError(job, kDecoderFailedCode);
        return;
      }
    }
    if (!batch.buffers.empty() && request.partialResults() && energy.passed()) {
      std::string text = passes_.hypothesis();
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
  const std::vector<std::int16_t>& tail = frontEnd.flush();
  energy.add(tail);
  auto decodeRest = [this](const std::vector<std::int16_t>& rest) {
    return rest.empty() || passes_.decode(rest, 0);
  };
  if (!decodeRest(coldStart.push(suppressor.push(tail))) ||
      !decodeRest(coldStart.push(suppressor.flush())) || !decodeRest(coldStart.flush())) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  std::optional<std::string> text = passes_.end();
  if (!text) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  if (!energy.passed() || text->find_first_not_of(' ') == std::string::npos) {
    reportError(job, lost ? kAudioInputLostCode : kNoSpeechCode);
    return;
  }
  report(job, RecognitionResult{true, std::move(*text)}, std::nullopt);
}

}  // namespace harkline
