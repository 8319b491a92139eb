#ifndef HARKLINE_ONE_SHOT_H_
#define HARKLINE_ONE_SHOT_H_

#include "harkline/harkline.h"

namespace harkline {

inline constexpr double kGraceSecs = 3.0;
inline constexpr std::uint32_t kTapFrames = 4096;

// Main thread, called once through `beginListening`. Listens `timeoutSecs` from the moment its
// own engine has started, on a recogniser and engine of its own, then waits up to kGraceSecs for
// the final transcription. An engine answer after the run has ended does nothing. Every ending
// calls finish(); failures first write their "ERROR:" line. Never exits the process.
void startRecognition(Harkline& h);

}  // namespace harkline

#endif  // HARKLINE_ONE_SHOT_H_
