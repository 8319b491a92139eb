/*
 * Copies samples through or passes them to speexdsp frame by frame, switching between the two on
 * measured levels. push() routes each sample, then counts it into a 100 ms window; each full
 * window goes to window(), which alone calls turnOn() or turnOff(). A non-null state_ is the
 * switch itself, so a change applies from the next sample on. Once flush() has run, output and
 * input have the same length.
 */
#include "harkline/platform/linux/recognizer/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "harkline/platform/linux/recognizer/levels.h"

namespace harkline {

NoiseSuppressor::NoiseSuppressor(const SuppressorOptions& options) : options_(options) {}

NoiseSuppressor::~NoiseSuppressor() {
  if (state_ != nullptr) speex_preprocess_state_destroy(state_);
}

const std::vector<std::int16_t>& NoiseSuppressor::push(const std::vector<std::int16_t>& samples) {
  out_.clear();
  for (std::int16_t sample : samples) {
    if (state_ != nullptr) {
      suppress(sample);
    } else {
      out_.push_back(sample);
    }
    recent_.push_back(sample);
    sum_ += static_cast<double>(sample) * sample;
    if (++filled_ < kWindow) continue;
    window(sum_ / kWindow);
    sum_ = 0;
    filled_ = 0;
  }
  return out_;
}

// The tail goes out as it came in, not suppressed: its frame is incomplete, or its output is still
// inside the suppressor.
const std::vector<std::int16_t>& NoiseSuppressor::flush() {
  out_.assign(waiting_.begin(), waiting_.end());
  waiting_.clear();
  frame_.clear();
  return out_;
}

void NoiseSuppressor::window(double meanSquare) {
  const std::size_t keep = static_cast<std::size_t>(options_.steadyWindows) * kWindow;
  if (recent_.size() > keep) recent_.erase(recent_.begin(), recent_.end() - keep);
  // Digital silence is no room noise, and breaks a steady stretch.
  if (digitalSilence(meanSquare)) {
    // recent_ can stay: a decision needs steadyWindows new levels, and by then it holds only their
    // samples. Suppression that is on stays on through digital silence.
    levels_.clear();
    return;
  }
  levels_.push_back(dbfs(meanSquare));
  // floorWindows must be at least steadyWindows, or the next check always returns, and at least
  // levelWindows for the louder-room rule to apply.
  if (levels_.size() > static_cast<std::size_t>(options_.floorWindows))
    levels_.erase(levels_.begin());
  if (levels_.size() < static_cast<std::size_t>(options_.steadyWindows)) return;
  // The last few windows are noise when they are steady and the quietest of the last seconds,
  // or when they have stayed level for longer than speech does (the room became louder).
  auto span = [this](int windows) {
    const auto [low, high] = std::minmax_element(levels_.end() - windows, levels_.end());
    return *high - *low;
  };
  if (span(options_.steadyWindows) > options_.steadySpanDb) return;
  double level = 0;
  for (auto at = levels_.end() - options_.steadyWindows; at != levels_.end(); ++at) {
    level += *at / options_.steadyWindows;
  }
  const double floor = *std::min_element(levels_.begin(), levels_.end());
  // With a floor of -50 and a floorSpanDb of 6, a level of -45 is noise at once, while -30 must
  // first hold for levelWindows.
  const bool noise = level <= floor + options_.floorSpanDb ||
                     (levels_.size() >= static_cast<std::size_t>(options_.levelWindows) &&
                      span(options_.levelWindows) <= options_.levelSpanDb);
  // A level from offDbfs up to just below onDbfs changes nothing, so a room near one threshold
  // does not keep switching.
  if (state_ == nullptr && options_.suppressDb > 0 && level >= options_.onDbfs && noise) {
    turnOn();
  } else if (state_ != nullptr && level < options_.offDbfs) {
    turnOff();
  }
}

void NoiseSuppressor::turnOn() {
  state_ = speex_preprocess_state_init(kFrame, kSampleRate);
  if (state_ == nullptr) return;
  spx_int32_t on = 1;
  spx_int32_t off = 0;
  spx_int32_t suppress = -static_cast<spx_int32_t>(std::lround(options_.suppressDb));
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  // Learn the noise from the steady stretch that turned it on; that output is already out.
  std::vector<std::int16_t> frame(kFrame);
  for (std::size_t at = recent_.size() % kFrame; at < recent_.size(); at += kFrame) {
    std::copy_n(recent_.begin() + static_cast<std::ptrdiff_t>(at), kFrame, frame.begin());
    speex_preprocess_run(state_, frame.data());
  }
  frame_.clear();
  waiting_.clear();
  // A frame's output is the frame before it (the suppressor overlaps its windows by one frame).
  skipFrame_ = true;
}

void NoiseSuppressor::turnOff() {
  out_.insert(out_.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();
  frame_.clear();
  speex_preprocess_state_destroy(state_);
  state_ = nullptr;
}

void NoiseSuppressor::suppress(std::int16_t sample) {
  frame_.push_back(sample);
  waiting_.push_back(sample);
  if (frame_.size() < static_cast<std::size_t>(kFrame)) return;
  // Works in place, so waiting_ keeps the input that turnOff() or flush() may have to hand out.
  // After the second frame, the first is out and waiting_ holds the second.
  speex_preprocess_run(state_, frame_.data());
  if (skipFrame_) {
    skipFrame_ = false;
  } else {
    out_.insert(out_.end(), frame_.begin(), frame_.end());
    waiting_.erase(waiting_.begin(), waiting_.begin() + kFrame);
  }
  frame_.clear();
}

}  // namespace harkline
