#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_REQUEST_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_REQUEST_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "harkline/platform/speech.h"

namespace harkline {

// The audio of one task as the decoder thread sees it: buffers queued by the audio thread under a
// short lock, the end of audio and the abandonment by the main thread, taken in one go by the
// decoder thread.
class SphinxRequest : public RecognitionRequest {
 public:
  // What one take() found; the buffers are the caller's from then on.
  struct Batch {
    std::deque<std::shared_ptr<const AudioBuffer>> buffers;
    bool ended = false;
    bool lost = false;  // ended because capture broke off
    bool abandoned = false;
  };

  void setShouldReportPartialResults(bool report) override;
  void setAddsPunctuation(bool) override {}
  void append(std::shared_ptr<const AudioBuffer> buffer) override;
  void endAudio() override;

  // Main thread: the task was cancelled. Queued buffers are dropped and later ones ignored.
  void abandon();

  // Decoder thread. Waits until there is audio, an end, or an abandonment, and takes it all.
  Batch take();

  // Decoder thread. Takes what there is without waiting: possibly nothing.
  Batch poll();

  // Any thread.
  bool partialResults();

 private:
  Batch takeLocked();  // mutex_ held

  std::mutex mutex_;  // guards every member below
  std::condition_variable ready_;
  std::deque<std::shared_ptr<const AudioBuffer>> buffers_;
  bool ended_ = false;
  bool lost_ = false;
  bool abandoned_ = false;
  bool partialResults_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_REQUEST_H_
