#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_PIPELINE_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_PIPELINE_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "harkline/platform/linux/sphinx/catch_up.h"
#include "harkline/platform/linux/sphinx/clock.h"
#include "harkline/platform/linux/sphinx/cold_start.h"
#include "harkline/platform/linux/sphinx/engine.h"
#include "harkline/platform/linux/sphinx/options.h"
#include "harkline/platform/linux/sphinx/request.h"
#include "harkline/platform/linux/sphinx/segmenter.h"
#include "harkline/platform/speech.h"

namespace harkline {

inline constexpr std::int64_t kDecoderFailedCode = 1101;
inline constexpr std::int64_t kAudioInputLostCode = 1700;

// One report of a task, made on the decoder thread.
using SphinxReport =
    std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

// The recogniser's tasks, one after another on one engine: each task's audio goes through the
// stages (README.md beside this file) and comes out as its reports:
//   - a non-final result each time the partial filter lets a changed text through (only when
//     the input asks for partial results), as speech.h promises;
//   - at the end of the audio, a final result with the utterance's text, or error kNoSpeechCode
//     when it holds no words or the speech test never passed;
//   - error kCancelledCode when the input was abandoned, and nothing more: noticed within a
//     buffer's decoding, a replay's too;
//   - error kDecoderFailedCode when the engine fails;
//   - when the input was lost (capture broke off), the final result for what was heard, or
//     error kAudioInputLostCode when that holds no words.
// The engine, the cold start, the segmenter and the catch-up state carry over from one task to
// the next; every other stage is the task's own.
//
// Decoder thread only; does not own the engine or the clock, which must outlive it.
class SphinxPipeline {
 public:
  SphinxPipeline(SphinxEngine& engine, SphinxClock& clock, const SphinxOptions& options);

  // Runs one task over `input` to its end; `report` is called on this thread, in order, ending
  // with one final result or one error.
  void run(SphinxInput& input, const SphinxReport& report);

 private:
  friend class SphinxTask;

  SphinxEngine& engine_;
  SphinxClock& clock_;
  const SphinxOptions options_;
  ColdStart coldStart_;
  Segmenter segmenter_;
  CatchUp catchUp_;
  bool warm_ = false;  // a task has ended with words
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_PIPELINE_H_
