#ifndef HARKLINE_STREAM_H_
#define HARKLINE_STREAM_H_

#include <cstdint>

#include "harkline/harkline.h"

namespace harkline {

inline constexpr double kTaskLimitSecs = 50.0;
inline constexpr double kFinalRestartSecs = 0.05;
inline constexpr double kErrorRestartSecs = 0.4;
inline constexpr double kFailureWindowSecs = 20.0;
inline constexpr std::size_t kFailureLimit = 5;
inline constexpr double kTickSecs = 0.4;
inline constexpr double kSilenceThresholdSecs = 1.8;
inline constexpr double kFollowUpSecs = 2.5;

// Main thread, called once through `beginListening`. Opens the recogniser and the microphone tap
// on `sEngine` and starts the engine; once the engine has started, starts the first task, the
// silence timer and the stdin watcher. On failure (at once, or when the engine answers) writes
// its "E:" line and exits with status 1 (returns only on a fake system).
void startStreaming(Harkline& h);

// Main thread. Begins one recognition task with a new generation and request.
void sStartTask(Harkline& h);

// Main thread. One report of the task of generation `g`, as the result handler posted it.
void sHandleResult(Harkline& h, std::int64_t g, const std::optional<RecognitionResult>& result,
                   const std::optional<RecognitionError>& error);

// Main thread. Drops the current task at once and starts the next one `after` seconds later, on a
// later turn of the loop.
void sRestart(Harkline& h, double after);

// Main thread. Counts a recognition failure; the fifth within the window ends the process with
// "E:recognition_failed_<code>", otherwise restarts.
void sRecordFailure(Harkline& h, std::int64_t code);

// Main thread, every kTickSecs: closes an utterance whose partial text has stood still too long.
void sSilenceTick(Harkline& h);

// Background thread. Reads stdin to its end, then exits the process with status 0.
void watchStandardInput(System& system);

}  // namespace harkline

#endif  // HARKLINE_STREAM_H_
