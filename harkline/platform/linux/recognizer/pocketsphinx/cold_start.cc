/*
 * Gathers sound until it holds enough speech to give the decoder its starting normalisation.
 * push() measures each buffer with a copy of the decoder's front end, and flush() settles what is
 * left with a lower frame count. Once either answers kReplay or kPrime, prime() sets the means and
 * hands back the kept samples; further audio is ignored, unless forget() comes before prime() and
 * opens the search again.
 */
#include "harkline/platform/linux/recognizer/pocketsphinx/cold_start.h"

#include <algorithm>

namespace harkline {

ColdStart::ColdStart(SphinxDecoder& decoder, const ColdStartOptions& options)
    : decoder_(decoder),
      options_(options),
      lookBehind_(static_cast<std::size_t>(options.lookBehindSecs * kSampleRate)) {
  if (options.speechSecs > 0) fe_ = decoder.copyFrontEnd();
  if (fe_ == nullptr) {
    done_ = true;
    return;
  }
  wantFrames_ = static_cast<std::size_t>(options.speechSecs * fe_->frameRate());
  longestKeep_ = static_cast<std::size_t>(2 * options.speechSecs * kSampleRate);
  sums_.assign(fe_->width(), 0.0);
}

void ColdStart::listen(const std::vector<std::int16_t>& samples) {
  const std::size_t width = sums_.size();
  output_.clear();
  letThrough_ = false;
  if (!fe_->push(samples, output_)) {
    done_ = true;
    return;
  }
  for (std::size_t at = 0; at + width <= output_.size(); at += width) {
    letThrough_ = true;
    // The decoder's normalisation leaves out frames without energy in the same way.
    const double loudness = output_[at];
    if (loudness < 0) continue;
    for (std::size_t j = 0; j < width; ++j) sums_[j] += output_[at + j];
    // The first frame after a drop() starts all three levels afresh, which is why drop() resets
    // only the count and the sums. The rise counts upwards only: smoothed levels 5, 3, 9 give 6,
    // while 9, 5, 3 give 0.
    smoothed_ = frames_ == 0 ? loudness : smoothed_ + options_.smoothing * (loudness - smoothed_);
    lowest_ = frames_ == 0 ? smoothed_ : std::min(lowest_, smoothed_);
    rise_ = frames_ == 0 ? 0 : std::max(rise_, smoothed_ - lowest_);
    ++frames_;
  }
}

bool ColdStart::speech(std::size_t fewest, bool speechHeard) const {
  return speechHeard && frames_ >= fewest && rise_ >= options_.speechRise;
}

ColdStart::Due ColdStart::due(double replayPace) {
  done_ = true;
  due_ = true;
  // Pace is wall time per second of audio: at 0.5, 3 s kept would take 1.5 s to replay.
  return replayPace * keptSecs() <= options_.replaySecs ? Due::kReplay : Due::kPrime;
}

void ColdStart::drop() {
  // The tail stays as look-behind, so sound that starts in the next buffer keeps its lead-in.
  const std::size_t before = std::min(kept_.size(), lookBehind_);
  before_.assign(kept_.end() - static_cast<std::ptrdiff_t>(before), kept_.end());
  kept_.clear();
  frames_ = 0;
  std::fill(sums_.begin(), sums_.end(), 0.0);
}

ColdStart::Due ColdStart::push(const std::vector<std::int16_t>& samples, bool speechHeard,
                               double replayPace) {
  if (done_) return Due::kNothing;
  listen(samples);
  if (done_) {
    drop();
    return Due::kNothing;
  }
  if (kept_.empty() && !letThrough_) {
    before_.insert(before_.end(), samples.begin(), samples.end());
    if (before_.size() > lookBehind_) {
      before_.erase(before_.begin(), before_.end() - static_cast<std::ptrdiff_t>(lookBehind_));
    }
    return Due::kNothing;
  }
  if (kept_.empty()) kept_.swap(before_);
  kept_.insert(kept_.end(), samples.begin(), samples.end());
  const std::size_t fewest = static_cast<std::size_t>(options_.fewestFrames);
  // While sound goes on, the full count is wanted; once a buffer lets nothing through, the stretch
  // is over and the fewest frames will do.
  if (speech(wantFrames_, speechHeard) || (!letThrough_ && speech(fewest, speechHeard))) {
    return due(replayPace);
  }
  if (!letThrough_ || kept_.size() >= longestKeep_ + lookBehind_) drop();
  return Due::kNothing;
}

ColdStart::Due ColdStart::flush(bool speechHeard, double replayPace) {
  if (done_) return Due::kNothing;
  if (speech(static_cast<std::size_t>(options_.fewestFrames), speechHeard)) return due(replayPace);
  drop();
  return Due::kNothing;
}

std::vector<std::int16_t> ColdStart::prime() {
  std::vector<std::int16_t> kept;
  if (!due_) return kept;
  std::vector<double> means(sums_.size());
  for (std::size_t j = 0; j < means.size(); ++j) {
    means[j] = sums_[j] / static_cast<double>(frames_);
  }
  // Must come before drop(), which zeroes the frame count and the sums.
  decoder_.setNormalisation(means, frames_);
  due_ = false;
  primed_ = true;
  kept.swap(kept_);
  drop();
  before_.clear();
  before_.shrink_to_fit();
  return kept;
}

double ColdStart::keptSecs() const { return static_cast<double>(kept_.size()) / kSampleRate; }

void ColdStart::forget() {
  drop();
  before_.clear();
  // Speech found but never primed from leaves the decoder without its means, so the search
  // reopens; after prime() it stays closed.
  if (due_) {
    due_ = false;
    done_ = false;
  }
  // The next audio does not follow on from the last: the copy starts over, as the decoder does.
  if (!done_ && !fe_->restart()) done_ = true;
}

}  // namespace harkline
