/*
 * Hands tasks from the main thread to a detached decoder thread and posts their reports back
 * through the loop. enqueue() and close() change the shared state under the mutex, then wake
 * serve(). It takes one job at a time and decodes with the lock released, so queuing does not wait
 * for decoding.
 */
#include "harkline/platform/linux/recognizer/decoder_thread.h"

#include <thread>
#include <utility>

#include "harkline/platform/linux/recognizer/clock.h"

namespace harkline {

DecoderThread::DecoderThread(std::unique_ptr<Engine> engine, EventLoop& loop,
                             const PipelineOptions& options, std::unique_ptr<VoiceModel> voice)
    : engine_(std::move(engine)),
      voice_(std::move(voice)),
      loop_(loop),
      pipeline_(*engine_, realClock(), options, voice_.get()) {}

void DecoderThread::start(std::shared_ptr<DecoderThread> decoder) {
  // The captured pointer keeps the object alive while serve() runs, as nothing joins a detached
  // thread.
  std::thread([decoder] { decoder->serve(); }).detach();
}

void DecoderThread::enqueue(std::shared_ptr<AudioRequest> request,
                            std::shared_ptr<ResultHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(request), std::move(handler)});
  }
  wake_.notify_one();
}

void DecoderThread::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
}

void DecoderThread::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || closing_; });
      // An empty queue here means closing; jobs still queued at close() run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    pipeline_.run(*job.request, [this, &job](std::optional<RecognitionResult> result,
                                             std::optional<RecognitionError> error) {
      loop_.post([handler = job.handler, result = std::move(result), error] {
        (*handler)(result, error);
      });
    });
  }
}

}  // namespace harkline
