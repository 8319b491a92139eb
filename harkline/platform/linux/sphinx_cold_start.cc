#include "harkline/platform/linux/sphinx_cold_start.h"

#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>

#include "harkline/platform/linux/sphinx_recognizer.h"

namespace harkline {
namespace {

// Frames taken from the copied front end per call.
constexpr int32 kChunkFrames = 64;
// Less speech than this says too little about the speaker to start from.
constexpr std::size_t kFewestFrames = 10;
// Speech: the loudness of the frames (the first cepstral value, about 0.41 a dB, smoothed over
// about three frames) rises at least this much, about 8 dB, over its lowest so far. A level room
// rises 1 to 2 dB; while the front end learns a room its frames only grow quieter.
constexpr double kSpeechRise = 3.3;
constexpr double kSmoothing = 0.35;
// The front end lets frames through some way behind the audio that makes them (its window, and
// the frames before speech that it keeps until it is sure), so the keeping starts this much
// before the samples in which the first of them came.
constexpr std::size_t kLookBehind = kSphinxSampleRate / 2;

cmn_t* normalisation(ps_decoder_t* ps) {
  feat_t* feat = ps_get_feat(ps);
  return feat != nullptr ? feat->cmn_struct : nullptr;
}

}  // namespace

SphinxColdStart::SphinxColdStart(ps_decoder_t* ps, double speechSecs) : ps_(ps) {
  cmd_ln_t* config = ps_get_config(ps);
  if (speechSecs <= 0 || normalisation(ps) == nullptr) {
    done_ = true;
    return;
  }
  fe_ = fe_init_auto_r(config);
  if (fe_ == nullptr || fe_start_utt(fe_) < 0) {
    done_ = true;
    return;
  }
  const double frameRate = static_cast<double>(cmd_ln_int32_r(config, "-frate"));
  wantFrames_ = static_cast<std::size_t>(speechSecs * frameRate);
  longestKeep_ = static_cast<std::size_t>(2 * speechSecs * kSphinxSampleRate);
  const std::size_t width = static_cast<std::size_t>(fe_get_output_size(fe_));
  sums_.assign(width, 0.0);
  cells_.resize(kChunkFrames * width);
  rows_.resize(kChunkFrames);
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = cells_.data() + i * width;
}

SphinxColdStart::~SphinxColdStart() {
  if (fe_ != nullptr) fe_free(fe_);
}

void SphinxColdStart::listen(const std::vector<std::int16_t>& samples) {
  const std::size_t width = sums_.size();
  const int16* data = samples.data();
  std::size_t left = samples.size();
  letThrough_ = false;
  for (;;) {
    int32 frames = kChunkFrames;
    const std::size_t before = left;
    if (fe_process_frames(fe_, &data, &left, rows_.data(), &frames, nullptr) < 0) {
      done_ = true;
      return;
    }
    for (int32 i = 0; i < frames; ++i) {
      letThrough_ = true;
      // The decoder's normalisation leaves out frames without energy in the same way.
      const double loudness = rows_[i][0];
      if (loudness < 0) continue;
      for (std::size_t j = 0; j < width; ++j) sums_[j] += rows_[i][j];
      smoothed_ = frames_ == 0 ? loudness : smoothed_ + kSmoothing * (loudness - smoothed_);
      lowest_ = frames_ == 0 ? smoothed_ : std::min(lowest_, smoothed_);
      rise_ = frames_ == 0 ? 0 : std::max(rise_, smoothed_ - lowest_);
      ++frames_;
    }
    if (frames == 0 && (left == 0 || left == before)) return;
  }
}

bool SphinxColdStart::speech(std::size_t fewest, bool speechHeard) const {
  return speechHeard && frames_ >= fewest && rise_ >= kSpeechRise;
}

void SphinxColdStart::drop() {
  const std::size_t behind = std::min(kept_.size(), kLookBehind);
  behind_.assign(kept_.end() - static_cast<std::ptrdiff_t>(behind), kept_.end());
  kept_.clear();
  frames_ = 0;
  std::fill(sums_.begin(), sums_.end(), 0.0);
}

bool SphinxColdStart::push(const std::vector<std::int16_t>& samples, bool speechHeard) {
  if (done_) return false;
  listen(samples);
  if (done_) {
    drop();
    return false;
  }
  if (kept_.empty() && !letThrough_) {
    behind_.insert(behind_.end(), samples.begin(), samples.end());
    if (behind_.size() > kLookBehind) {
      behind_.erase(behind_.begin(), behind_.end() - static_cast<std::ptrdiff_t>(kLookBehind));
    }
    return false;
  }
  if (kept_.empty()) kept_.swap(behind_);
  kept_.insert(kept_.end(), samples.begin(), samples.end());
  if (speech(wantFrames_, speechHeard) || (!letThrough_ && speech(kFewestFrames, speechHeard))) {
    done_ = true;
    due_ = true;
    return true;
  }
  if (!letThrough_ || kept_.size() >= longestKeep_ + kLookBehind) drop();
  return false;
}

bool SphinxColdStart::flush(bool speechHeard) {
  if (done_) return false;
  if (speech(kFewestFrames, speechHeard)) {
    done_ = true;
    due_ = true;
    return true;
  }
  drop();
  return false;
}

std::vector<std::int16_t> SphinxColdStart::prime() {
  std::vector<std::int16_t> kept;
  if (!due_) return kept;
  cmn_t* cmn = normalisation(ps_);
  const std::size_t width = std::min(sums_.size(), static_cast<std::size_t>(cmn->veclen));
  for (std::size_t j = 0; j < width; ++j) {
    const double mean = sums_[j] / static_cast<double>(frames_);
    cmn->cmn_mean[j] = static_cast<mfcc_t>(mean);
    cmn->sum[j] = static_cast<mfcc_t>(mean * static_cast<double>(frames_));
  }
  cmn->nframe = static_cast<int32>(frames_);
  due_ = false;
  primed_ = true;
  kept.swap(kept_);
  drop();
  behind_.clear();
  behind_.shrink_to_fit();
  return kept;
}

double SphinxColdStart::keptSecs() const {
  return static_cast<double>(kept_.size()) / kSphinxSampleRate;
}

void SphinxColdStart::forget() {
  drop();
  behind_.clear();
  if (due_) {
    due_ = false;
    done_ = false;
  }
  // The next audio does not follow on from the last: the copy starts over, as the decoder does.
  if (!done_) {
    int32 frames = 0;
    if (fe_end_utt(fe_, rows_[0], &frames) < 0 || fe_start_utt(fe_) < 0) done_ = true;
  }
}

}  // namespace harkline
