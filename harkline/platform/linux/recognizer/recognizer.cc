/*
 * Builds a working recogniser from the options and feeds it tasks. The voice model is loaded
 * first, then the engine, and both move into a decoder thread that starts only once both loads
 * have succeeded. Each task shares its audio request with the decoder's queue, so cancelling goes
 * through the request. The recogniser also remembers the last request, so that the next can take
 * up the audio left after its end.
 */
#include "harkline/platform/linux/recognizer/recognizer.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "harkline/platform/linux/recognizer/clock.h"
#include "harkline/platform/linux/recognizer/decoder_thread.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/sphinx_engine.h"
#include "harkline/platform/linux/recognizer/request.h"
#include "harkline/platform/linux/recognizer/silero/silero_model.h"
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"

namespace harkline {
namespace {

class TaskHandle : public RecognitionTask {
 public:
  explicit TaskHandle(std::shared_ptr<AudioRequest> request) : request_(std::move(request)) {}
  void cancel() override { request_->abandon(); }

 private:
  std::shared_ptr<AudioRequest> request_;
};

class LocalRecognizer : public SpeechRecognizer {
 public:
  explicit LocalRecognizer(std::shared_ptr<DecoderThread> decoder) : decoder_(std::move(decoder)) {}
  // The thread object is shared, so dropping this pointer need not destroy it; it has to be told
  // to close.
  ~LocalRecognizer() override { decoder_->close(); }

  bool isAvailable() override { return true; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    // The cast is unchecked: the request must be one that makeRequest() made.
    auto audioRequest = std::static_pointer_cast<AudioRequest>(std::move(request));
    // The first task has no predecessor, and a request handed in again must not be given its own
    // tail. The link is made before enqueue() because the decoder thread may then take up the
    // task.
    if (previous_ != nullptr && previous_ != audioRequest) {
      audioRequest->begin(previous_->afterEnd());
    }
    previous_ = audioRequest;
    decoder_->enqueue(audioRequest, std::make_shared<ResultHandler>(std::move(handler)));
    return std::make_shared<TaskHandle>(audioRequest);
  }

 private:
  std::shared_ptr<DecoderThread> decoder_;
  std::shared_ptr<AudioRequest> previous_;  // main thread's: the last task's request
};

std::unique_ptr<Engine> loadSphinx(const RecognizerOptions& options) {
  std::unique_ptr<SphinxDecoder> decoder = loadPocketsphinxDecoder(options.sphinx);
  if (decoder == nullptr) return nullptr;
  return std::make_unique<SphinxEngine>(std::move(decoder), realClock(), options.sphinx);
}

// The engine the options choose, its model loaded; nullptr when it cannot be.
std::unique_ptr<Engine> loadEngine(const RecognizerOptions& options) {
  if (options.engine == EngineKind::kPocketsphinx) return loadSphinx(options);
  // A build without Whisper counts as having none installed: kAuto then goes on to PocketSphinx,
  // and kWhisper gives nullptr.
  const std::optional<InstalledWhisper> installed =
      whisperBuiltIn() ? findInstalledWhisper(options.environment, options.whisper) : std::nullopt;
  if (installed) return loadWhisperEngine(*installed, options.whisper);
  if (options.engine == EngineKind::kWhisper) return nullptr;
  return loadSphinx(options);
}

// The speech detector's voice model, where this build has one beside its libraries. A file that
// is there but cannot be loaded is a broken install: no recogniser, as for an engine's model.
bool loadVoiceModel(const RecognizerOptions& options, std::unique_ptr<VoiceModel>* voice) {
  // True with `*voice` still null means carry on without a voice model.
  if (!options.pipeline.speechDetector.asksVoiceModel) return true;
  const std::string path = sileroWeightsPath();
  // F_OK asks only whether the file exists, so one that cannot be read still goes to the loader
  // and counts as a failed load.
  if (path.empty() || access(path.c_str(), F_OK) != 0) return true;
  SileroLoad loaded = loadSileroVoiceModel(path);
  *voice = std::move(loaded.model);
  return *voice != nullptr;
}

}  // namespace

std::shared_ptr<SpeechRecognizer> LocalSpeechService::makeRecognizer(std::string_view locale) {
  // The match is exact: "en-us" and "en_US" get nullptr too.
  if (locale != "en-US") return nullptr;
  std::unique_ptr<VoiceModel> voice;
  if (!loadVoiceModel(options_, &voice)) return nullptr;
  std::unique_ptr<Engine> engine = loadEngine(options_);
  if (engine == nullptr) return nullptr;
  auto decoder = std::make_shared<DecoderThread>(std::move(engine), loop_, options_.pipeline,
                                                 std::move(voice));
  // start() takes the shared pointer, which exists only after construction, so the constructor
  // could not make this call.
  DecoderThread::start(decoder);
  return std::make_shared<LocalRecognizer>(std::move(decoder));
}

std::shared_ptr<RecognitionRequest> LocalSpeechService::makeRequest() {
  return std::make_shared<AudioRequest>(options_.request.keptAfterEndSecs);
}

}  // namespace harkline
