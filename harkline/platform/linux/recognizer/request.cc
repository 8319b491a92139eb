/*
 * Queues one task's audio between the threads that append it and the decoder thread that takes it.
 * Every change to the state is made under mutex_; calls that can end a wait then notify ready_
 * after releasing it, so the woken decoder does not block at once on the same lock. Ending leaves
 * queued buffers to be taken, while abandoning drops them.
 */
#include "harkline/platform/linux/recognizer/request.h"

#include <utility>

namespace harkline {

void AudioRequest::setShouldReportPartialResults(bool report) {
  std::lock_guard<std::mutex> lock(mutex_);
  partialResults_ = report;
}

void AudioRequest::setAddsPunctuation(bool punctuate) {
  std::lock_guard<std::mutex> lock(mutex_);
  punctuation_ = punctuate;
}

namespace {

double secsOf(const AudioBuffer& buffer) {
  const double rate = buffer.format.sampleRate * buffer.format.channels;
  return rate > 0 ? static_cast<double>(buffer.samples.size()) / rate : 0;
}

}  // namespace

void AudioRequest::append(std::shared_ptr<const AudioBuffer> buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This runs before the early return below, so audio is kept for the next task even once this
    // one is abandoned. With the limit at 0 nothing is kept.
    if (ended_ && !buffer->inputLost && keptAfterEndSecs_ > 0) {
      afterEndSecs_ += secsOf(*buffer);
      afterEnd_.push_back(buffer);
      // Drops the oldest until the total fits: with 1 s buffers and a limit of 3 s, the fourth
      // pushes out the first. One buffer longer than the whole limit is dropped too.
      while (afterEndSecs_ > keptAfterEndSecs_ && !afterEnd_.empty()) {
        afterEndSecs_ -= secsOf(*afterEnd_.front());
        afterEnd_.pop_front();
      }
    }
    // An inputLost marker carries no sound, so it does not count as the capture going on.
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

void AudioRequest::endAudio() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ready_.notify_one();
}

void AudioRequest::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    buffers_.clear();
  }
  ready_.notify_one();
}

std::deque<std::shared_ptr<const AudioBuffer>> AudioRequest::afterEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  afterEndSecs_ = 0;
  return std::exchange(afterEnd_, {});
}

void AudioRequest::begin(std::deque<std::shared_ptr<const AudioBuffer>> buffers) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_) return;
    buffers_.insert(buffers_.begin(), buffers.begin(), buffers.end());
  }
  ready_.notify_one();
}

AudioRequest::Batch AudioRequest::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a notification sent earlier is not missed, and
  // after an end or abandonment take() never blocks.
  ready_.wait(lock, [this] { return !buffers_.empty() || ended_ || abandoned_; });
  return takeLocked();
}

AudioRequest::Batch AudioRequest::poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  return takeLocked();
}

AudioRequest::Batch AudioRequest::takeLocked() {
  Batch batch;
  // Only the buffers are emptied; the flags stay set, so every later batch reports them again.
  batch.buffers.swap(buffers_);
  batch.ended = ended_;
  batch.lost = lost_;
  batch.abandoned = abandoned_;
  return batch;
}

bool AudioRequest::abandoned() {
  std::lock_guard<std::mutex> lock(mutex_);
  return abandoned_;
}

bool AudioRequest::partialResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return partialResults_;
}

bool AudioRequest::addsPunctuation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return punctuation_;
}

bool AudioRequest::audioGoesOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  return goesOn_;
}

}  // namespace harkline
