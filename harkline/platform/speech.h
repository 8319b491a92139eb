#ifndef HARKLINE_PLATFORM_SPEECH_H_
#define HARKLINE_PLATFORM_SPEECH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harkline/platform/audio.h"

namespace harkline {

// One report of a recognition task: the whole best transcription so far, and whether it is the
// last result of the task.
struct RecognitionResult {
  bool isFinal = false;
  std::string text;  // UTF-8 as the recogniser produced it; may be empty or carry stray bytes.
};

// Only the integer code of a recognition error is ever looked at.
struct RecognitionError {
  std::int64_t code = 0;
};

// Error codes with a meaning the program relies on.
inline constexpr std::int64_t kNoSpeechCode = 1110;
inline constexpr std::int64_t kNoSpeechDetectedCode = 203;
inline constexpr std::int64_t kCancelledCode = 216;

// Audio for one recognition task. Shared between the main thread, the audio thread (append) and
// the recogniser.
class RecognitionRequest {
 public:
  virtual ~RecognitionRequest() = default;

  // Main thread, before the task starts.
  virtual void setShouldReportPartialResults(bool report) = 0;
  virtual void setAddsPunctuation(bool punctuate) = 0;

  // Audio thread (or any thread). Takes one buffer of the input format; never waits for the main
  // thread or for decoding. Buffers appended after endAudio() are ignored. An inputLost buffer
  // ends the audio like endAudio(): the task then ends with what it heard, or with an error when
  // it heard no words.
  virtual void append(std::shared_ptr<const AudioBuffer> buffer) = 0;

  // Main thread. No more audio; the task then delivers its final result or an error. Ending twice
  // is harmless.
  virtual void endAudio() = 0;
};

// A running recognition. Nobody needs to hold it for it to run.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;

  // Main thread. Stops the task; the handler may still be called afterwards (with a cancellation
  // error or a late result), and callers must tolerate that.
  virtual void cancel() = 0;
};

// Called on the main thread, through the main loop, in the order the recogniser produced the
// reports: any number of non-final results, then one final result or one error.
//
// What the results promise (only when partial results were asked for are there non-final ones):
// - a non-final result is the whole best text so far, reported each time that text changes while
//   the speaker is speaking, so that a listener can take a changed partial for speech going on.
//   A change that comes once the speaker has paused is held back: words decoded late (a busy
//   machine, or speech the recogniser decodes once more) and words made of the room after the
//   speech. It goes out with the next change once speech comes again, or with the final result.
//   Any word of a partial may be revised later;
// - the final result carries every word the recogniser kept for the task's audio, those of its
//   partials and those held back, and is never empty: a task without words ends with an error
//   instead (kNoSpeechCode when its audio ended). Words made of the room before any speech are
//   not kept. The final may come from decoding the task's speech once more, and its words may
//   then revise those of the partials; audio appended after the end of audio is dropped.
using ResultHandler =
    std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;

  // Main thread. True when it can recognise now.
  virtual bool isAvailable() = 0;

  // Main thread. Starts recognising the request's audio; `handler` is kept until the task ends.
  virtual std::shared_ptr<RecognitionTask> recognitionTask(
      std::shared_ptr<RecognitionRequest> request, ResultHandler handler) = 0;
};

class SpeechService {
 public:
  virtual ~SpeechService() = default;

  // Speech recognition authorisation status values.
  static constexpr int kAuthorized = 3;

  // Main thread. Asks once; `handler` gets the status once, on any thread, possibly before this
  // call returns.
  virtual void requestAuthorization(std::function<void(int status)> handler) = 0;

  // Main thread. A recogniser for a locale identifier such as "en-US", or nullptr when the locale
  // is not supported or the recogniser cannot be created.
  virtual std::shared_ptr<SpeechRecognizer> makeRecognizer(std::string_view locale) = 0;

  // Main thread. A new, empty request.
  virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_SPEECH_H_
