/*
 * Connects the platform's speech interfaces to PocketSphinx: the service loads a decoder for each
 * recogniser, the recogniser queues requests on it, and each task keeps its request so that it can
 * be cancelled.
 */
#include "harkline/platform/linux/sphinx_recognizer.h"

#include <utility>

#include "harkline/platform/linux/sphinx_decoder.h"
#include "harkline/platform/linux/sphinx_front_end.h"
#include "harkline/platform/linux/sphinx_request.h"

namespace harkline {
namespace {

class SphinxTask : public RecognitionTask {
 public:
  explicit SphinxTask(std::shared_ptr<SphinxRequest> request) : request_(std::move(request)) {}
  // Acts on the request alone, so a task needs no reference to the recogniser or its decoder.
  void cancel() override { request_->abandon(); }

 private:
  std::shared_ptr<SphinxRequest> request_;
};

class SphinxRecognizer : public SpeechRecognizer {
 public:
  explicit SphinxRecognizer(std::shared_ptr<SphinxDecoder> decoder)
      : decoder_(std::move(decoder)) {}
  ~SphinxRecognizer() override { decoder_->close(); }

  bool isAvailable() override { return true; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    // The cast is unchecked, so the request must be one that SphinxSpeechService::makeRequest()
    // made.
    auto sphinxRequest = std::static_pointer_cast<SphinxRequest>(std::move(request));
    // Passes a copy of the pointer, because the task returned below shares the same request.
    decoder_->enqueue(sphinxRequest, std::make_shared<ResultHandler>(std::move(handler)));
    return std::make_shared<SphinxTask>(sphinxRequest);
  }

 private:
  std::shared_ptr<SphinxDecoder> decoder_;
};

}  // namespace

std::string sphinxModelDir() { return HARKLINE_SPHINX_MODEL_DIR; }

std::shared_ptr<SpeechRecognizer> SphinxSpeechService::makeRecognizer(std::string_view locale) {
  // The match is exact: "en-GB" or "en-us" gets nullptr before a model is loaded.
  if (locale != "en-US") return nullptr;
  ps_decoder_t* ps = loadSphinxDecoder(options_.decoderArgs, options_.narrowWhenBehind);
  if (ps == nullptr) return nullptr;
  auto decoder = std::make_shared<SphinxDecoder>(ps, loop_, options_);
  // Must come before the move below, which leaves `decoder` empty.
  SphinxDecoder::start(decoder);
  return std::make_shared<SphinxRecognizer>(std::move(decoder));
}

std::shared_ptr<RecognitionRequest> SphinxSpeechService::makeRequest() {
  return std::make_shared<SphinxRequest>();
}

}  // namespace harkline
