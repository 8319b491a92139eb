/*
 * Hands one task's audio and state changes from the calling threads to the decoder thread. The
 * writers change the flags and the queue under one mutex and then wake the reader, which takes
 * everything queued in a single step. Both ways of taking share takeLocked(), so they differ only
 * in whether they wait first.
 */
#include "harkline/platform/linux/sphinx/request.h"

#include <utility>

namespace harkline {

void SphinxRequest::setShouldReportPartialResults(bool report) {
  std::lock_guard<std::mutex> lock(mutex_);
  partialResults_ = report;
}

void SphinxRequest::append(std::shared_ptr<const AudioBuffer> buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must precede the return below, which drops the late buffer. A loss marker is no audio and
    // doesn't count.
    if (ended_ && !abandoned_ && !buffer->inputLost) goesOn_ = true;
    if (ended_ || abandoned_) return;
    if (buffer->inputLost) {
      ended_ = true;
      lost_ = true;
    } else {
      buffers_.push_back(std::move(buffer));
    }
  }
  ready_.notify_one();
}

void SphinxRequest::endAudio() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ready_.notify_one();
}

void SphinxRequest::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    buffers_.clear();
  }
  ready_.notify_one();
}

SphinxRequest::Batch SphinxRequest::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return !buffers_.empty() || ended_ || abandoned_; });
  return takeLocked();
}

SphinxRequest::Batch SphinxRequest::poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  return takeLocked();
}

SphinxRequest::Batch SphinxRequest::takeLocked() {
  Batch batch;
  // The swap empties the queue, so each buffer is handed out once, while the flags stay set and
  // show again in later batches.
  batch.buffers.swap(buffers_);
  batch.ended = ended_;
  batch.lost = lost_;
  batch.abandoned = abandoned_;
  return batch;
}

bool SphinxRequest::abandoned() {
  std::lock_guard<std::mutex> lock(mutex_);
  return abandoned_;
}

bool SphinxRequest::partialResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return partialResults_;
}

bool SphinxRequest::audioGoesOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  return goesOn_;
}

}  // namespace harkline
