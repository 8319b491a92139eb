/*
 * Taking and polling share one step that converts each buffer, runs the energy test and queues the
 * result for next() to drain, with converter and test carrying their state from buffer to buffer.
 */
#include "harkline/platform/linux/sphinx_ahead.h"

#include <algorithm>
#include <utility>

namespace harkline {
namespace {

double durationSecs(const AudioBuffer& buffer) {
  // Avoids dividing by zero; otherwise 9600 stereo samples at 48 kHz give 0.1 s.
  if (buffer.format.sampleRate <= 0 || buffer.format.channels == 0) return 0;
  return static_cast<double>(buffer.samples.size()) / buffer.format.channels /
         buffer.format.sampleRate;
}

}  // namespace

void SphinxAhead::measure(SphinxRequest::Batch batch) {
  for (const auto& buffer : batch.buffers) {
    Piece piece;
    piece.samples = frontEnd_.samples(*buffer);
    energy_.add(piece.samples);
    piece.speechHeard = energy_.passed();
    piece.sinceSpeech = energy_.secsSinceSpeech();
    piece.secs = durationSecs(*buffer);
    waitingSecs_ += piece.secs;
    waiting_.push_back(std::move(piece));
  }
  // Sticky: a later batch without the flag cannot clear it.
  ended_ = ended_ || batch.ended;
  lost_ = lost_ || batch.lost;
  abandoned_ = abandoned_ || batch.abandoned;
}

void SphinxAhead::take() {
  measure(request_.take());
  behindSecs_ = waitingSecs_;
}

void SphinxAhead::poll() {
  measure(request_.poll());
  behindSecs_ = std::max(behindSecs_, waitingSecs_);
}

// The queue must not be empty.
SphinxAhead::Piece SphinxAhead::next() {
  Piece piece = std::move(waiting_.front());
  waiting_.pop_front();
  // Exactly 0 once empty, so rounding errors cannot build up.
  waitingSecs_ = waiting_.empty() ? 0 : waitingSecs_ - piece.secs;
  return piece;
}

const std::vector<std::int16_t>& SphinxAhead::flush() {
  const std::vector<std::int16_t>& tail = frontEnd_.flush();
  // The tail bypasses the queue, leaving the waiting seconds unchanged.
  energy_.add(tail);
  return tail;
}

}  // namespace harkline
