/*
 * Converts a task's buffers, runs the detector over the result and queues each piece with the
 * verdict at its end. take() and poll() both feed measure(), and next() hands the pieces out in
 * order. flush() returns the conversion's tail directly, past the queue.
 */
#include "harkline/platform/linux/recognizer/input_queue.h"

#include <algorithm>
#include <utility>

namespace harkline {
namespace {

double durationSecs(const AudioBuffer& buffer) {
  if (buffer.format.sampleRate <= 0 || buffer.format.channels == 0) return 0;
  // The sample count covers all channels: 960 samples in 2 channels at 48000 Hz last 0.01 s.
  return static_cast<double>(buffer.samples.size()) / buffer.format.channels /
         buffer.format.sampleRate;
}

}  // namespace

void InputQueue::measure(TaskInput::Batch batch) {
  for (const auto& buffer : batch.buffers) {
    Piece piece;
    piece.samples = conversion_.push(*buffer);
    detector_.push(piece.samples);
    piece.verdict = verdict();
    piece.secs = durationSecs(*buffer);
    waitingSecs_ += piece.secs;
    waiting_.push_back(std::move(piece));
  }
  ended_ = ended_ || batch.ended;
  lost_ = lost_ || batch.lost;
  abandoned_ = abandoned_ || batch.abandoned;
}

void InputQueue::take() {
  measure(input_.take());
  // Restarts the peak, which poll() can only raise.
  mostWaitedSecs_ = waitingSecs_;
}

void InputQueue::poll() {
  measure(input_.poll());
  mostWaitedSecs_ = std::max(mostWaitedSecs_, waitingSecs_);
}

bool InputQueue::abandoned() {
  abandoned_ = abandoned_ || input_.abandoned();
  return abandoned_;
}

InputQueue::Piece InputQueue::next() {
  // The queue must not be empty here.
  Piece piece = std::move(waiting_.front());
  waiting_.pop_front();
  // An emptied queue sets exactly 0, so rounding left by the subtractions does not build up.
  waitingSecs_ = waiting_.empty() ? 0 : waitingSecs_ - piece.secs;
  return piece;
}

Verdict InputQueue::verdict() const {
  return {detector_.passed(), detector_.onsetSample(), detector_.secsSinceSpeech(),
          detector_.voiceSecs()};
}

const std::vector<std::int16_t>& InputQueue::flush() {
  const std::vector<std::int16_t>& tail = conversion_.flush();
  detector_.push(tail);
  return tail;
}

}  // namespace harkline
