/*
 * Sets up a run, stops its loop and turns the result into an exit status. startUp must come first,
 * then the loop, then endOfRun, which reads the hasResult and resultText left by the run.
 */
#include "harkline/harkline.h"

#include "harkline/arguments.h"
#include "harkline/gate.h"
#include "harkline/one_shot.h"
#include "harkline/stream.h"

namespace harkline {

void startUp(Harkline& h, int argc, const char* const* argv) {
  const Arguments arguments = readArguments(argc, argv);
  h.timeoutSecs = arguments.timeoutSecs;
  h.resultText.clear();
  h.hasResult = false;
  h.finished = false;
  h.streamMode = arguments.streamMode;

  h.sRecognizer = nullptr;
  h.sEngine = h.platform.audio.makeEngine();
  h.sRequest.store(nullptr);
  h.sTask = nullptr;
  h.sGen = 0;
  h.sText.clear();
  h.sLastChange = h.platform.wallClock.now();
  h.sFailures.clear();

  if (h.streamMode) {
    h.beginListening = [&h] { startStreaming(h); };
  } else {
    h.beginListening = [&h] { startRecognition(h); };
  }

  // Follows the resets because an answer leads to beginListening, which must already be set.
  requestAuthorization(h);

  if (!h.streamMode) {
    // Argument "5" gives 5 + 20 = 25 seconds; if the run has finished by then, finish returns
    // early.
    h.platform.loop.postAfter(h.timeoutSecs + kWatchdogGraceSecs, [&h] { finish(h); });
  }
}

void finish(Harkline& h) {
  if (h.finished) return;
  h.finished = true;
  h.platform.loop.stop();
}

int endOfRun(Harkline& h) {
  if (h.hasResult && !h.resultText.empty()) {
    h.platform.system.writeStdoutLine(h.resultText + "\n");
    // Status 0 promises the parent a transcription on stdout.
    return h.platform.system.flushStdout() ? 0 : 1;
  }
  return 1;
}

}  // namespace harkline
