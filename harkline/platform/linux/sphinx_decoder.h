#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_DECODER_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_DECODER_H_

#include <pocketsphinx.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/linux/sphinx_cold_start.h"
#include "harkline/platform/linux/sphinx_partials.h"
#include "harkline/platform/linux/sphinx_passes.h"
#include "harkline/platform/linux/sphinx_recognizer.h"
#include "harkline/platform/linux/sphinx_request.h"
#include "harkline/platform/speech.h"

namespace harkline {

// One decoder and its thread, which runs the queued tasks one after another and posts their
// reports to the loop. The thread holds the decoder until close() was called and no task is
// left; the decoder is freed with the last holder.
class SphinxDecoder {
 public:
  // Takes ownership of `ps`. The loop must outlive the thread.
  SphinxDecoder(ps_decoder_t* ps, EventLoop& loop, const SphinxOptions& options);
  ~SphinxDecoder();

  // Main thread, once. Starts the decoder thread, which holds `decoder`.
  static void start(std::shared_ptr<SphinxDecoder> decoder);

  // Main thread. Queues a task behind those already queued; `handler` gets its reports.
  void enqueue(std::shared_ptr<SphinxRequest> request, std::shared_ptr<ResultHandler> handler);

  // Main thread. The thread ends once the queued tasks are done.
  void close();

 private:
  struct Job {
    std::shared_ptr<SphinxRequest> request;
    std::shared_ptr<ResultHandler> handler;
  };

  void serve();
  void run(const Job& job);
  // Decodes the next samples of the task's audio as heard, or, when the cold start is due to be
  // primed, the first speech once more from its start, calling `showPartial` on the way and
  // telling `partials` while it does; false when the decoder fails.
  bool decodeHeard(const std::vector<std::int16_t>& heard, double queuedSecs, bool primeDue,
                   SphinxPartials& partials, const std::function<void()>& showPartial);
  void report(const Job& job, std::optional<RecognitionResult> result,
              std::optional<RecognitionError> error);
  void reportError(const Job& job, std::int64_t code);

  ps_decoder_t* const ps_;
  EventLoop& loop_;
  const SphinxOptions options_;
  SphinxPasses passes_;                         // decoder thread only
  std::unique_ptr<SphinxColdStart> coldStart_;  // decoder thread only; freed before the decoder

  std::mutex mutex_;  // guards jobs_ and closing_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_DECODER_H_
