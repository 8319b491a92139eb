#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_PIPELINE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_PIPELINE_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "harkline/platform/linux/recognizer/clock.h"
#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/options.h"
#include "harkline/platform/linux/recognizer/request.h"
#include "harkline/platform/linux/recognizer/voice_model.h"
#include "harkline/platform/speech.h"

namespace harkline {

inline constexpr std::int64_t kDecoderFailedCode = 1101;
inline constexpr std::int64_t kAudioInputLostCode = 1700;

// One report of a task, made on the decoder thread.
using TaskReport =
    std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

// The recogniser's tasks, one after another on one engine: each task's audio goes through the
// stages (README.md beside this file) into the engine's utterance, and comes out as its reports:
//   - a non-final result each time the partial filter lets a changed text through (only when
//     the input asks for partial results), as speech.h promises;
//   - at the end of the audio, a final result with the utterance's text, or error kNoSpeechCode
//     when it holds no words or the speech detector never passed;
//   - error kCancelledCode when the input was abandoned, and nothing more: noticed between the
//     buffers the engine decodes, and between the pieces of any longer decoding of its own;
//   - error kDecoderFailedCode when the engine fails;
//   - when the input was lost (capture broke off), the final result for what was heard, or
//     error kAudioInputLostCode when that holds no words.
// What carries over from one task to the next is the engine's; every stage here is the task's
// own.
//
// Decoder thread only; does not own the engine, the clock or the voice model (nullptr: none), which
// must outlive it.
class Pipeline {
 public:
  Pipeline(Engine& engine, Clock& clock, const PipelineOptions& options,
           VoiceModel* voice = nullptr);

  // Runs one task over `input` to its end; `report` is called on this thread, in order, ending
  // with one final result or one error.
  void run(TaskInput& input, const TaskReport& report);

 private:
  Engine& engine_;
  Clock& clock_;
  const PipelineOptions options_;
  VoiceModel* const voice_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_PIPELINE_H_
