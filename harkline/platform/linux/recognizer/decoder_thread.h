#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_DECODER_THREAD_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_DECODER_THREAD_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/pipeline.h"
#include "harkline/platform/linux/recognizer/request.h"
#include "harkline/platform/linux/recognizer/voice_model.h"
#include "harkline/platform/speech.h"

namespace harkline {

// One engine and its thread, which runs the queued tasks through the pipeline one after another
// and posts their reports to the loop. The thread holds the engine and the speech detector's
// voice model (nullptr: none) until close() was called and no task is left; they are freed with
// the last holder.
class DecoderThread {
 public:
  // The loop must outlive the thread.
  DecoderThread(std::unique_ptr<Engine> engine, EventLoop& loop, const PipelineOptions& options,
                std::unique_ptr<VoiceModel> voice = nullptr);

  // Main thread, once. Starts the decoder thread, which holds `decoder`.
  static void start(std::shared_ptr<DecoderThread> decoder);

  // Main thread. Queues a task behind those already queued; `handler` gets its reports on the
  // main thread, through the loop.
  void enqueue(std::shared_ptr<AudioRequest> request, std::shared_ptr<ResultHandler> handler);

  // Main thread. The thread ends once the queued tasks are done.
  void close();

 private:
  struct Job {
    std::shared_ptr<AudioRequest> request;
    std::shared_ptr<ResultHandler> handler;
  };

  void serve();

  const std::unique_ptr<Engine> engine_;
  const std::unique_ptr<VoiceModel> voice_;
  EventLoop& loop_;
  Pipeline pipeline_;  // decoder thread only; freed before the engine

  std::mutex mutex_;  // guards jobs_ and closing_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_DECODER_THREAD_H_
