#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_REQUEST_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_REQUEST_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "harkline/platform/speech.h"

namespace harkline {

// One task's audio as the pipeline takes it. Decoder thread only.
class TaskInput {
 public:
  // What one take() or poll() found; the buffers are the caller's from then on.
  struct Batch {
    std::deque<std::shared_ptr<const AudioBuffer>> buffers;
    bool ended = false;
    bool lost = false;  // ended because capture broke off
    bool abandoned = false;
  };

  virtual ~TaskInput() = default;

  // Waits until there is audio, an end, or an abandonment, and takes it all.
  virtual Batch take() = 0;

  // Takes what there is without waiting: possibly nothing.
  virtual Batch poll() = 0;

  // Whether the task was abandoned, without taking anything: cheap enough to ask after every
  // buffer decoded.
  virtual bool abandoned() = 0;

  // Whether the task reports partial results, and punctuated texts.
  virtual bool partialResults() = 0;
  virtual bool addsPunctuation() = 0;

  // Whether audio came after the end of audio: the capture goes on, and what it brings waits for
  // the next task (AudioRequest keeps a few seconds of it), so that time this task spends after
  // its end makes the next one's words late, and longer costs it words.
  // Cheap enough to ask after every piece decoded.
  virtual bool audioGoesOn() = 0;
};

// The audio of one task: buffers queued by the audio thread under a short lock, the end of audio
// and the abandonment by the main thread, taken in one go by the decoder thread. What the capture
// brings after the end of audio is kept, up to keptAfterEndSecs of the newest, for the task after
// it (afterEnd()), also once the task was abandoned; none of it reaches this task.
class AudioRequest : public RecognitionRequest, public TaskInput {
 public:
  explicit AudioRequest(double keptAfterEndSecs = 0) : keptAfterEndSecs_(keptAfterEndSecs) {}

  void setShouldReportPartialResults(bool report) override;
  void setAddsPunctuation(bool punctuate) override;
  void append(std::shared_ptr<const AudioBuffer> buffer) override;
  void endAudio() override;

  // Main thread: the task was cancelled. Queued buffers are dropped and later ones ignored.
  void abandon();

  // Main thread. Takes what came after the end of audio until now, oldest first; nothing when
  // the audio has not ended.
  std::deque<std::shared_ptr<const AudioBuffer>> afterEnd();

  // Main thread, before the task is queued: `buffers` come before any audio appended.
  void begin(std::deque<std::shared_ptr<const AudioBuffer>> buffers);

  // Decoder thread.
  Batch take() override;
  Batch poll() override;

  // Any thread.
  bool abandoned() override;
  bool partialResults() override;
  bool addsPunctuation() override;
  bool audioGoesOn() override;

 private:
  Batch takeLocked();  // mutex_ held

  std::mutex mutex_;  // guards every member below
  std::condition_variable ready_;
  std::deque<std::shared_ptr<const AudioBuffer>> buffers_;
  bool ended_ = false;
  bool lost_ = false;
  bool abandoned_ = false;
  bool partialResults_ = false;
  bool punctuation_ = false;
  bool goesOn_ = false;  // a buffer came after the end
  const double keptAfterEndSecs_;
  std::deque<std::shared_ptr<const AudioBuffer>> afterEnd_;  // what came after the end, kept
  double afterEndSecs_ = 0;                                  // its seconds
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_REQUEST_H_
