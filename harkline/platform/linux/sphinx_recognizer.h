#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/speech.h"

namespace harkline {

// Speech recognition with PocketSphinx and the US English model installed with it, for the locale
// "en-US" only.
//
// Each recogniser owns one decoder (sphinx_decoder.h), loaded when the recogniser is made
// (sphinx_front_end.h), and one decoder thread.
// Tasks run on that thread one after another on the same decoder, so its audio normalisation stays
// warm from one utterance to the next. Requests queue appended buffers under a short lock; the
// decoder thread takes them. No decoding runs on the audio thread or on the main thread. A task
// queued behind another starts when the one before it has ended; its audio never mixes with the
// earlier utterance.
//
// Reports reach the result handler on the main thread, through the loop, in the order they were
// made:
//   - a non-final result each time the best hypothesis changes while audio is decoded (only when
//     the request asks for partial results);
//   - after endAudio(), a final result with the utterance's text, or error kNoSpeechCode (1110)
//     when it holds no words;
//   - error kCancelledCode (216) when the task is cancelled before it has delivered its final
//     report, and nothing more;
//   - error kDecoderFailedCode (1101) when the decoder cannot start or decode the utterance;
//   - when the request gets an inputLost buffer (capture broke off), the final result for what was
//     heard, or error kAudioInputLostCode (1700) when that holds no words.
// The first utterance of a decoder is decoded live and then once more as a whole, when that second
// pass fits the budget of SphinxOptions: a fresh decoder's live normalisation starts far from the
// speaker's level, and whole-utterance normalisation recovers much of the accuracy lost there.
//
// Requests take the engine's 16 kHz mono signed 16-bit buffers. The punctuation flag is recorded
// and has no effect: the model has no punctuation.
//
// The decoder thread lives while the recogniser or any of its unfinished tasks is held; a task
// needs no holder while it runs.
struct SphinxOptions {
  // Longest live decoding time (thread CPU seconds) of a first utterance for which the second
  // pass still runs; 0 turns the second pass off.
  double secondPassBudgetSecs = 2.0;
  // Decoder arguments as flag and value pairs ("-beam", "1e-60", ...), given after the built-in
  // settings so that they override them; for benchmarks that compare settings.
  std::vector<std::string> decoderArgs;
};

class SphinxSpeechService : public SpeechService {
 public:
  explicit SphinxSpeechService(EventLoop& loop, SphinxOptions options = {})
      : loop_(loop), options_(options) {}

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

inline constexpr std::int64_t kDecoderFailedCode = 1101;
inline constexpr std::int64_t kAudioInputLostCode = 1700;
inline constexpr double kSphinxSampleRate = 16000;

// The model directory found when the program was built.
std::string sphinxModelDir();

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_
