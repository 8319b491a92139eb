#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_RECOGNIZER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_RECOGNIZER_H_

#include <memory>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/linux/recognizer/options.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"
#include "harkline/platform/linux/recognizer/whisper/options.h"
#include "harkline/platform/speech.h"

namespace harkline {

// The speech engines there are (engine.h), each in a folder of its own.
enum class EngineKind {
  kAuto,          // Whisper when one of its models is in the model hub's cache, else PocketSphinx
  kPocketsphinx,  // PocketSphinx and its US English model (pocketsphinx/)
  kWhisper,       // a Whisper model from the model hub's cache (whisper/), or no recogniser
};

// Every number the recogniser runs on: which engine, the stages every engine shares, and each
// engine's own.
struct RecognizerOptions {
  EngineKind engine = EngineKind::kAuto;
  PipelineOptions pipeline;
  RequestOptions request;
  SphinxOptions sphinx;
  WhisperOptions whisper;
  // The variables that say where the model hub's cache is, as its own client reads them; empty:
  // no cache is looked in.
  Environment environment;
};

// Speech recognition on this machine, for the locale "en-US" only. With kAuto the engine is
// Whisper when one of its models is in the model hub's cache (looked for in its order of
// preference), and PocketSphinx when none is; a Whisper model that is there but cannot be loaded
// leaves no recogniser, so that a broken install is told, not hidden.
//
// Each recogniser owns one engine, loaded when the recogniser is made, and one decoder thread
// that runs its tasks one after another through the pipeline (README.md beside this file), so
// that what the engine learns of the speaker and the room carries over from one utterance to the
// next. A task queued behind another starts when the one before it has ended; its audio never
// mixes with the earlier utterance, and begins with what the capture brought after the earlier
// one's end of audio (request.h), so that a speaker who goes on past an end of audio loses no
// words to the time its final takes. No decoding runs on the audio thread or on the main thread;
// reports reach the result handler on the main thread, through the loop, in the order they were
// made.
//
// Requests take signed 16-bit buffers of any rate and channel count, converted on the decoder
// thread. Whisper punctuates when the request asks for it; PocketSphinx's model has no
// punctuation.
//
// The decoder thread lives while the recogniser or any of its unfinished tasks is held; a task
// needs no holder while it runs.
class LocalSpeechService : public SpeechService {
 public:
  explicit LocalSpeechService(EventLoop& loop, RecognizerOptions options = {})
      : loop_(loop), options_(std::move(options)) {}

  // A desktop Linux system has no speech permission service: always authorised, answered at once
  // on the calling thread.
  void requestAuthorization(std::function<void(int)> handler) override { handler(kAuthorized); }

  // nullptr for any locale but "en-US", or when the engine's model cannot be loaded. Loads the
  // model on the calling thread.
  std::shared_ptr<SpeechRecognizer> makeRecognizer(std::string_view locale) override;

  std::shared_ptr<RecognitionRequest> makeRequest() override;

 private:
  EventLoop& loop_;
  RecognizerOptions options_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_RECOGNIZER_H_
