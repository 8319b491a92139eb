#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_

#include <memory>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/linux/sphinx/options.h"
#include "harkline/platform/speech.h"

namespace harkline {

// Speech recognition with PocketSphinx and its US English model, for the locale "en-US" only.
//
// Each recogniser owns one engine, loaded when the recogniser is made, and one decoder thread
// that runs its tasks one after another through the pipeline (README.md beside this file), so
// that the decoder's normalisation stays warm from one utterance to the next. A task queued
// behind another starts when the one before it has ended; its audio never mixes with the
// earlier utterance. No decoding runs on the audio thread or on the main thread; reports reach
// the result handler on the main thread, through the loop, in the order they were made.
//
// Requests take signed 16-bit buffers of any rate and channel count, converted on the decoder
// thread. The punctuation flag is recorded and has no effect: the model has no punctuation.
//
// The decoder thread lives while the recogniser or any of its unfinished tasks is held; a task
// needs no holder while it runs.
class SphinxSpeechService : public SpeechService {
 public:
  explicit SphinxSpeechService(EventLoop& loop, SphinxOptions options = {})
      : loop_(loop), options_(std::move(options)) {}

  // A desktop Linux system has no speech permission service: always authorised, answered at once
  // on the calling thread.
  void requestAuthorization(std::function<void(int)> handler) override { handler(kAuthorized); }

  // nullptr for any locale but "en-US", or when the model cannot be loaded.
  std::shared_ptr<SpeechRecognizer> makeRecognizer(std::string_view locale) override;

  std::shared_ptr<RecognitionRequest> makeRequest() override;

 private:
  EventLoop& loop_;
  SphinxOptions options_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_
