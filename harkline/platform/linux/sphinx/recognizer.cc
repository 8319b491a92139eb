/*
 * Puts PocketSphinx behind the speech interfaces. The service loads an engine, gives it to a new
 * DecoderThread and starts that thread; the recogniser then queues each request there with its
 * handler and returns a handle. The request is what caller, handle and decoder share: audio goes
 * in through it, and cancelling a task only marks it abandoned for the decoder to notice.
 */
#include "harkline/platform/linux/sphinx/recognizer.h"

#include <utility>

#include "harkline/platform/linux/sphinx/decoder_thread.h"
#include "harkline/platform/linux/sphinx/pocketsphinx_engine.h"
#include "harkline/platform/linux/sphinx/request.h"

namespace harkline {
namespace {

class SphinxTaskHandle : public RecognitionTask {
 public:
  explicit SphinxTaskHandle(std::shared_ptr<SphinxRequest> request)
      : request_(std::move(request)) {}
  void cancel() override { request_->abandon(); }

 private:
  std::shared_ptr<SphinxRequest> request_;
};

class SphinxRecognizer : public SpeechRecognizer {
 public:
  explicit SphinxRecognizer(std::shared_ptr<DecoderThread> decoder)
      : decoder_(std::move(decoder)) {}
  ~SphinxRecognizer() override { decoder_->close(); }

  bool isAvailable() override { return true; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    // The cast is unchecked, so the request must come from this service's makeRequest().
    auto sphinxRequest = std::static_pointer_cast<SphinxRequest>(std::move(request));
    decoder_->enqueue(sphinxRequest, std::make_shared<ResultHandler>(std::move(handler)));
    return std::make_shared<SphinxTaskHandle>(sphinxRequest);
  }

 private:
  std::shared_ptr<DecoderThread> decoder_;
};

}  // namespace

std::shared_ptr<SpeechRecognizer> SphinxSpeechService::makeRecognizer(std::string_view locale) {
  // An exact, case-sensitive match: "en-us" is refused too, before any model is loaded.
  if (locale != "en-US") return nullptr;
  std::unique_ptr<SphinxEngine> engine = loadPocketsphinxEngine(options_);
  if (engine == nullptr) return nullptr;
  auto decoder = std::make_shared<DecoderThread>(std::move(engine), loop_, options_);
  DecoderThread::start(decoder);
  return std::make_shared<SphinxRecognizer>(std::move(decoder));
}

std::shared_ptr<RecognitionRequest> SphinxSpeechService::makeRequest() {
  return std::make_shared<SphinxRequest>();
}

}  // namespace harkline
