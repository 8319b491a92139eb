#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_CATCH_UP_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_CATCH_UP_H_

#include <algorithm>
#include <cstddef>

#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline {

// How fast the decoder runs, in wall time per second of audio, measured around each call that
// decodes audio: over all audio, and over the audio that ended in speech, the dearest. The share
// of a core it has had is CpuShare's.
class DecodingPace {
 public:
  explicit DecodingPace(const CatchUpOptions& options = {}) : options_(options) {}

  // `samples` were decoded in `wallSecs` of wall time; `inSpeech` whether the decoder held their
  // end for speech.
  void add(std::size_t samples, double wallSecs, bool inSpeech) {
    const double pace = wallSecs * kSampleRate / static_cast<double>(samples);
    pace_ += options_.paceWeight * (pace - pace_);
    if (inSpeech) speechPace_ += options_.paceWeight * (pace - speechPace_);
  }

  // Running average (0 before any).
  double pace() const { return pace_; }
  // The same over audio that ended in speech, or of all audio when that is more.
  double speechPace() const { return std::max(pace_, speechPace_); }

 private:
  const CatchUpOptions options_;
  double pace_ = 0;
  double speechPace_ = 0;
};

// Whether decoding is behind the audio, so that the narrow search should take over until it has
// caught up. One per decoder, decoder thread only: it carries over from one task to the next.
class CatchUp {
 public:
  explicit CatchUp(const CatchUpOptions& options = {}) : options_(options) {}

  // Before more audio is decoded: `waitingSecs` of audio wait behind it, decoding runs at `pace`
  // (wall time per audio second), on the narrow search or not.
  void update(double waitingSecs, double pace, bool narrow) {
    if ((waitingSecs > options_.behindSecs && pace > options_.slowPace) ||
        waitingSecs > options_.farBehindSecs) {
      behind_ = true;
    } else if (waitingSecs <= 0 && (!narrow || pace < options_.narrowFastPace)) {
      behind_ = false;
    }
  }

  bool behind() const { return behind_; }

 private:
  const CatchUpOptions options_;
  bool behind_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_CATCH_UP_H_
