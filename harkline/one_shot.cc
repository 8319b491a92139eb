/*
 * Takes one transcription from the microphone to h.resultText. The tap feeds a request, whose
 * results reach onResult; once the engine has started, a timer leads to listeningTimeout and from
 * there to graceCheck. The callbacks share one OneShotTask, and hasResult, taskEnded and finished
 * tell them when the run is already decided.
 */
#include "harkline/one_shot.h"

#include <memory>

#include "harkline/line_output.h"

namespace harkline {
namespace {

// Shared by the result handler and the listening timeout; set only when the handler ends the run.
struct OneShotTask {
  std::shared_ptr<AudioEngine> engine;
  std::shared_ptr<RecognitionRequest> request;
  bool taskEnded = false;
};

void closeTask(Harkline& h, OneShotTask& task) {
  // A second final finds the flag set, so it neither stops the engine nor finishes the run again.
  if (task.taskEnded) return;
  task.taskEnded = true;
  task.engine->stop();
  finish(h);
}

void onResult(Harkline& h, OneShotTask& task, const std::optional<RecognitionResult>& result,
              const std::optional<RecognitionError>& error) {
  // A final wins over an error in the same call; a partial that comes with an error falls through
  // to the error.
  if (result && result->isFinal) {
    std::string text = trimTranscription(result->text);
    // A blank final still ends the run, but leaves hasResult false.
    if (!text.empty()) {
      h.resultText = std::move(text);
      h.hasResult = true;
    }
    closeTask(h, task);
    return;
  }
  if (!error || h.hasResult) return;
  if (error->code == kNoSpeechCode || error->code == kNoSpeechDetectedCode) {
    writeOneShotError(h.platform.system, "no_speech");
  } else {
    writeOneShotError(h.platform.system, recognitionFailedReason(error->code));
  }
  closeTask(h, task);
}

void graceCheck(Harkline& h) {
  if (h.hasResult) return;
  finish(h);
}

void listeningTimeout(Harkline& h, OneShotTask& task) {
  // taskEnded covers the blank final, which ends the run without setting hasResult.
  if (h.hasResult || task.taskEnded) return;
  task.engine->stop();
  task.engine->removeTap();
  task.request->endAudio();
  // With 7.5 s of listening, this check falls 10.5 s after the engine started.
  h.platform.loop.postAfter(kGraceSecs, [&h] { graceCheck(h); });
}

}  // namespace

void startRecognition(Harkline& h) {
  std::shared_ptr<SpeechRecognizer> recognizer = h.platform.speech.makeRecognizer("en-US");
  if (!recognizer || !recognizer->isAvailable()) {
    writeOneShotError(h.platform.system, "recognizer_not_available");
    finish(h);
    return;
  }

  auto task = std::make_shared<OneShotTask>();
  task->engine = h.platform.audio.makeEngine();
  task->request = h.platform.speech.makeRequest();
  task->request->setShouldReportPartialResults(true);
  const AudioFormat format = task->engine->inputFormat();

  recognizer->recognitionTask(task->request, [&h, task](std::optional<RecognitionResult> result,
                                                        std::optional<RecognitionError> error) {
    onResult(h, *task, result, error);
  });

  // The block holds the request alone: holding the task would form a cycle, since the task owns
  // the engine that keeps the block.
  task->engine->installTap(kTapFrames, format,
                           [request = task->request](std::shared_ptr<const AudioBuffer> buffer) {
                             request->append(std::move(buffer));
                           });

  task->engine->start([&h, task](bool started) {
    if (h.finished) return;  // the watchdog ended the run while the engine was connecting
    if (!started) {
      writeOneShotError(h.platform.system, "engine_start_failed");
      finish(h);
      return;
    }
    h.platform.loop.postAfter(h.timeoutSecs, [&h, task] { listeningTimeout(h, *task); });
  });
}

}  // namespace harkline
