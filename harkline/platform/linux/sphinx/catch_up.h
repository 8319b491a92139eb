#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_CATCH_UP_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_CATCH_UP_H_

#include <algorithm>
#include <cstddef>

#include "harkline/platform/linux/sphinx/options.h"

namespace harkline {

// How fast decoding runs, measured around each call that decodes audio.
class DecodingPace {
 public:
  explicit DecodingPace(const CatchUpOptions& options = {}) : options_(options) {}

  // `samples` were decoded in `wallSecs` of wall time and `cpuSecs` of the thread's CPU time;
  // `inSpeech` whether the decoder held their end for speech.
  void add(std::size_t samples, double wallSecs, double cpuSecs, bool inSpeech) {
    wallSum_ = options_.shareKeep * wallSum_ + wallSecs;
    cpuSum_ = options_.shareKeep * cpuSum_ + std::min(wallSecs, cpuSecs);
    const double pace = wallSecs * kSphinxSampleRate / static_cast<double>(samples);
    pace_ += options_.paceWeight * (pace - pace_);
    if (inSpeech) speechPace_ += options_.paceWeight * (pace - speechPace_);
  }

  // Wall time per audio second, running average (0 before any).
  double pace() const { return pace_; }
  // The same over audio that ended in speech, the dearest, or of all audio when that is more.
  double speechPace() const { return std::max(pace_, speechPace_); }
  // The share of a core decoding has had lately: its CPU time over its wall time (1 before any).
  // Below 1 the machine is busy with other work too, and decoding costs that much more wall time
  // than CPU time.
  double cpuShare() const { return wallSum_ > 0 ? cpuSum_ / wallSum_ : 1.0; }

 private:
  const CatchUpOptions options_;
  double pace_ = 0;
  double speechPace_ = 0;
  double wallSum_ = 0;  // decaying sums of wall and CPU time
  double cpuSum_ = 0;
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

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_CATCH_UP_H_
