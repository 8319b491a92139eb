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
  longestHold_ = static_cast<std::size_t>(2 * speechSecs * kSphinxSampleRate);
  sums_.assign(static_cast<std::size_t>(fe_get_output_size(fe_)), 0.0);
}

SphinxColdStart::~SphinxColdStart() {
  if (fe_ != nullptr) fe_free(fe_);
}

void SphinxColdStart::listen(const std::vector<std::int16_t>& samples) {
  const std::size_t width = sums_.size();
  std::vector<mfcc_t> cells(kChunkFrames * width);
  std::vector<mfcc_t*> rows(kChunkFrames);
  for (int32 i = 0; i < kChunkFrames; ++i) rows[i] = cells.data() + i * width;
  const int16* data = samples.data();
  std::size_t left = samples.size();
  letThrough_ = false;
  for (;;) {
    int32 frames = kChunkFrames;
    const std::size_t before = left;
    if (fe_process_frames(fe_, &data, &left, rows.data(), &frames, nullptr) < 0) {
      done_ = true;
      return;
    }
    for (int32 i = 0; i < frames; ++i) {
      letThrough_ = true;
      // The decoder's normalisation leaves out frames without energy in the same way.
      const double loudness = rows[i][0];
      if (loudness < 0) continue;
      for (std::size_t j = 0; j < width; ++j) sums_[j] += rows[i][j];
      smoothed_ = frames_ == 0 ? loudness : smoothed_ + kSmoothing * (loudness - smoothed_);
      lowest_ = frames_ == 0 ? smoothed_ : std::min(lowest_, smoothed_);
      rise_ = frames_ == 0 ? 0 : std::max(rise_, smoothed_ - lowest_);
      ++frames_;
    }
    if (frames == 0 && (left == 0 || left == before)) return;
  }
}

bool SphinxColdStart::speech(std::size_t fewest) const {
  return frames_ >= fewest && rise_ >= kSpeechRise;
}

void SphinxColdStart::prime() {
  cmn_t* cmn = normalisation(ps_);
  const std::size_t width = std::min(sums_.size(), static_cast<std::size_t>(cmn->veclen));
  for (std::size_t j = 0; j < width; ++j) {
    const double mean = sums_[j] / static_cast<double>(frames_);
    cmn->cmn_mean[j] = static_cast<mfcc_t>(mean);
    cmn->sum[j] = static_cast<mfcc_t>(mean * static_cast<double>(frames_));
  }
  cmn->nframe = static_cast<int32>(frames_);
  primed_ = true;
  done_ = true;
}

void SphinxColdStart::release() {
  out_.swap(held_);
  held_.clear();
  if (done_) held_.shrink_to_fit();
  frames_ = 0;
  std::fill(sums_.begin(), sums_.end(), 0.0);
}

const std::vector<std::int16_t>& SphinxColdStart::push(const std::vector<std::int16_t>& samples) {
  if (done_) return samples;
  listen(samples);
  if (!done_ && held_.empty() && !letThrough_) return samples;
  held_.insert(held_.end(), samples.begin(), samples.end());
  if (done_) {
    release();
  } else if (speech(wantFrames_) || (!letThrough_ && speech(kFewestFrames))) {
    prime();
    release();
  } else if (!letThrough_ || held_.size() >= longestHold_) {
    release();
  } else {
    out_.clear();
  }
  return out_;
}

void SphinxColdStart::forget() {
  release();
  out_.clear();
}

const std::vector<std::int16_t>& SphinxColdStart::flush() {
  out_.clear();
  if (done_) return out_;
  if (speech(kFewestFrames)) prime();
  release();
  return out_;
}

}  // namespace harkline
