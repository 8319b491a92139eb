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
// Each recogniser owns one decoder, loaded when the recogniser is made, and one decoder thread
// (sphinx_decoder.h). Tasks run on that thread one after another on the same decoder, so its audio
// normalisation stays warm from one utterance to the next. Requests queue appended buffers under
// a short lock (sphinx_request.h); the decoder thread takes them, turns them into the decoder's
// samples (sphinx_front_end.h) and lowers loud steady hiss in them (noise_suppressor.h). The
// test for speech that keeps hiss alone from becoming words (sphinx_energy.h) hears the audio
// before suppression. No decoding runs on the audio thread or on the main thread. A task queued
// behind another starts when the one before it has ended; its audio never mixes with the earlier
// utterance.
//
// Reports reach the result handler on the main thread, through the loop, in the order they were
// made:
//   - a non-final result each time the best text changes while audio is decoded (only when the
//     request asks for partial results);
//   - after endAudio(), a final result with the utterance's text, or error kNoSpeechCode (1110)
//     when it holds no words;
//   - error kCancelledCode (216) when the task is cancelled before it has delivered its final
//     report, and nothing more;
//   - error kDecoderFailedCode (1101) when the decoder cannot start or decode the utterance;
//   - when the request gets an inputLost buffer (capture broke off), the final result for what was
//     heard, or error kAudioInputLostCode (1700) when that holds no words.
//
// The work left after endAudio() stays short however long the utterance: a task's audio is
// decoded in segments cut at the pauses the decoder hears (sphinx_passes.h), so the end only
// finishes the last one. A fresh decoder's live normalisation would start far from the
// speaker's level: it starts from the decoder's first speech instead (sphinx_cold_start.h), which
// is decoded as it comes on a narrower search, for its partial results, and then once more. When
// decoding falls behind the audio (a busy machine), the narrower search takes over until it has
// caught up, so that reports keep coming in time and the queued audio stays short.
//
// Requests take signed 16-bit buffers of any rate and channel count, converted to 16 kHz mono on
// the decoder thread. The punctuation flag is recorded and has no effect: the model has no
// punctuation.
//
// The decoder thread lives while the recogniser or any of its unfinished tasks is held; a task
// needs no holder while it runs.
struct SphinxOptions {
  // Speech a fresh decoder hears before it decodes its first speech once more, with its feature
  // normalisation started from it (seconds, sphinx_cold_start.h); 0 keeps the model's built-in
  // means. Measured on a fresh decoder per utterance: 0.5 s of speech, 1.0 and 1.5 s took word
  // errors from 68 % to 58, 54 and 52 % (a warm decoder: 53 %); 2.0 s did no better.
  double coldStartSpeechSecs = 1.5;
  // The most wall time (seconds, at the pace live decoding has kept so far) that decoding that
  // first speech once more from its start may take; with less time the normalisation only holds
  // from there on. Decoding falls behind the audio by that much.
  double coldStartReplaySecs = 2.0;
  // For benchmarks: the longest live decoding time (thread CPU seconds) of a fresh decoder's
  // first segment of speech for which it is decoded once more as a whole at its end; 0 (built
  // in) decodes it live only. With the cold start above it gained nothing measurable (52 against
  // 52 %) and delayed the first final.
  double secondPassBudgetSecs = 0;
  // Whether a task's utterance is cut into segments at the pauses the decoder hears, and the
  // longest segment without a pause (seconds; 0: no limit).
  bool segmentAtPauses = true;
  double longestSegmentSecs = 20.0;
  // A pause ends a segment only once the segment is this long (seconds), unless a fresh
  // decoder's second pass waits for it. Cutting at every pause that ends speech runs the final
  // passes while the silence rule is still waiting, so that the end of audio finds almost nothing
  // left to decode; measured, it cost no accuracy against longer segments.
  double shortestSegmentSecs = 0.0;
  // Whether segments are decoded with the narrow search while decoding is behind the audio, and
  // a fresh decoder's first speech until it is decoded once more.
  bool narrowWhenBehind = true;
  // The most the noise suppressor takes off loud steady hiss (dB, noise_suppressor.h); 0 turns
  // it off.
  double hissSuppressionDb = 15;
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

// Name of the cheaper search that a decoder may hold beside its own, for catching up.
inline constexpr const char* kSphinxNarrowSearch = "narrow";

// The model directory found when the program was built.
std::string sphinxModelDir();

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_RECOGNIZER_H_
