/*
 * Keeps recognition going as a chain of tasks, writing their text to stdout until stdin ends or
 * failures pile up. Microphone buffers flow from the tap into whichever request `sRequest` holds,
 * while the recogniser's reports are posted to the main loop. `sGen` ties this together: it rises
 * at each start and each restart, so a report or timer carrying an older value finds itself stale
 * and does nothing.
 */
#include "harkline/stream.h"

#include "harkline/line_output.h"
#include "harkline/one_shot.h"

namespace harkline {
namespace {

bool asksForPunctuation(const SystemVersion& version) { return version.major >= 13; }

void failStart(Harkline& h, std::string_view reason) {
  writeStreamError(h.platform.system, reason);
  h.platform.system.exitProcess(1);
}

// These codes restart without an entry in `sFailures`, so long silence never uses up the failure
// limit.
bool isQuiet(std::int64_t code) {
  return code == kNoSpeechDetectedCode || code == kCancelledCode || code == kNoSpeechCode;
}

}  // namespace

void startStreaming(Harkline& h) {
  std::shared_ptr<SpeechRecognizer> recognizer = h.platform.speech.makeRecognizer("en-US");
  if (!recognizer || !recognizer->isAvailable()) {
    failStart(h, "recognizer_not_available");
    return;
  }
  h.sRecognizer = std::move(recognizer);

  const AudioFormat format = h.sEngine->inputFormat();
  h.sEngine->installTap(kTapFrames, format, [&h](std::shared_ptr<const AudioBuffer> buffer) {
    // Null between tasks, when the buffer is dropped; otherwise the local pointer keeps the
    // request alive while the main thread replaces it.
    if (std::shared_ptr<RecognitionRequest> request = h.sRequest.load()) {
      request->append(std::move(buffer));
    }
  });
  h.sEngine->start([&h](bool started) {
    if (!started) {
      failStart(h, "engine_start_failed");
      return;
    }
    sStartTask(h);
    h.platform.loop.repeatEvery(kTickSecs, [&h] { sSilenceTick(h); });
    System& system = h.platform.system;
    h.platform.loop.runInBackground([&system] { watchStandardInput(system); });
  });
}

void sStartTask(Harkline& h) {
  if (!h.sRecognizer) return;
  const std::int64_t g = ++h.sGen;

  std::shared_ptr<RecognitionRequest> request = h.platform.speech.makeRequest();
  request->setShouldReportPartialResults(true);
  if (asksForPunctuation(h.platform.system.runningVersion())) request->setAddsPunctuation(true);
  h.sRequest.store(request);
  h.sText.clear();
  h.sLastChange = h.platform.wallClock.now();

  EventLoop& loop = h.platform.loop;
  h.sTask = h.sRecognizer->recognitionTask(request, [&h, &loop, g](
                                                        std::optional<RecognitionResult> result,
                                                        std::optional<RecognitionError> error) {
    loop.post([&h, g, result = std::move(result), error] { sHandleResult(h, g, result, error); });
  });

  // Never cancelled, only outdated: if a task is replaced at 10 s, its timer still fires at 50 s
  // but leaves the newer request alone.
  loop.postAfter(kTaskLimitSecs, [&h, g] {
    if (g != h.sGen) return;
    if (std::shared_ptr<RecognitionRequest> current = h.sRequest.load()) current->endAudio();
  });
}

void sHandleResult(Harkline& h, std::int64_t g, const std::optional<RecognitionResult>& result,
                   const std::optional<RecognitionError>& error) {
  if (g != h.sGen) return;
  if (result) {
    if (result->isFinal) {
      sEmit(h.platform.system, "F", result->text);
      sRestart(h, kFinalRestartSecs);
      return;
    }
    // A repeat must not touch `sLastChange`, or unchanged text would keep postponing the silence
    // cut.
    if (canonicallyEqual(result->text, h.sText)) return;
    h.sText = result->text;
    h.sLastChange = h.platform.wallClock.now();
    sEmit(h.platform.system, "P", result->text);
    return;
  }
  if (!error) return;
  if (isQuiet(error->code)) {
    sRestart(h, kErrorRestartSecs);
    return;
  }
  sRecordFailure(h, error->code);
}

void sRestart(Harkline& h, double after) {
  // Raised before `cancel()`, so whatever the old task still reports is already stale.
  ++h.sGen;
  if (h.sTask) {
    h.sTask->cancel();
    h.sTask = nullptr;
  }
  h.sRequest.store(nullptr);
  h.platform.loop.postAfter(after, [&h] { sStartTask(h); });
}

void sRecordFailure(Harkline& h, std::int64_t code) {
  const double now = h.platform.wallClock.now();
  std::vector<double> kept;
  kept.reserve(h.sFailures.size() + 1);
  for (double t : h.sFailures) {
    // Strict: with failures at 0, 5, 10, 15 and 20 s, the first is dropped at 20 s and four
    // remain; another at 21 s makes five.
    if (now - t < kFailureWindowSecs) kept.push_back(t);
  }
  kept.push_back(now);
  h.sFailures = std::move(kept);
  if (h.sFailures.size() >= kFailureLimit) {
    writeStreamError(h.platform.system, recognitionFailedReason(code));
    h.platform.system.exitProcess(1);
    return;
  }
  sRestart(h, kErrorRestartSecs);
}

void sSilenceTick(Harkline& h) {
  if (h.sText.empty()) return;
  const double age = h.platform.wallClock.now() - h.sLastChange;
  if (!(age > kSilenceThresholdSecs)) return;
  const std::int64_t g = h.sGen;
  // Emptying the text disarms later ticks until a new partial arrives.
  h.sText.clear();
  if (std::shared_ptr<RecognitionRequest> request = h.sRequest.load()) request->endAudio();
  // Fallback for a task that stays silent after its audio ends; a final or a counted or quiet
  // error has already raised `sGen`.
  h.platform.loop.postAfter(kFollowUpSecs, [&h, g] {
    if (h.sGen == g) sRestart(h, 0);
  });
}

void watchStandardInput(System& system) {
  // A read error ends the loop like end of file, also giving status 0.
  while (system.readStdinLine()) {
  }
  system.exitProcess(0);
}

}  // namespace harkline
