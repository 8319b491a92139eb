/*
 * Carries the two permission answers, speech first and then microphone, to one outcome on the main
 * loop: listening starts or a refusal is reported. Handlers that may run on other threads only
 * post tasks, which leaves program state to the loop's thread.
 */
#include "harkline/gate.h"

#include "harkline/line_output.h"

namespace harkline {
namespace {

constexpr std::string_view kSpeechRefused = "speech_not_authorized";
constexpr std::string_view kMicRefused = "mic_not_authorized";

// The task captures the reason as a view, so its characters must outlive the queue; the constants
// above do.
void postRefusal(Harkline& h, std::string_view reason) {
  h.platform.loop.post([&h, reason] { reportAuthFailure(h, reason); });
}

void postBeginListening(Harkline& h) {
  h.platform.loop.post([&h] { h.beginListening(); });
}

void microphoneAnswer(Harkline& h, bool granted) {
  h.platform.loop.post([&h, granted] {
    if (granted) {
      h.beginListening();
    } else {
      reportAuthFailure(h, kMicRefused);
    }
  });
}

}  // namespace

void requestAuthorization(Harkline& h) {
  h.platform.speech.requestAuthorization(
      [&h](int status) { speechAuthorizationHandler(h, status); });
}

void speechAuthorizationHandler(Harkline& h, int status) {
  if (status != SpeechService::kAuthorized) {
    postRefusal(h, kSpeechRefused);
    return;
  }
  const int microphone = h.platform.audio.microphoneStatus();
  if (microphone == AudioService::kNotDetermined) {
    h.platform.audio.requestMicrophoneAccess([&h](bool granted) { microphoneAnswer(h, granted); });
    return;
  }
  if (microphone == AudioService::kAuthorized) {
    postBeginListening(h);
    return;
  }
  postRefusal(h, kMicRefused);
}

void reportAuthFailure(Harkline& h, std::string_view reason) {
  if (h.streamMode) {
    writeStreamError(h.platform.system, reason);
    h.platform.system.exitProcess(1);
    // Needed where exitProcess returns, as a fake may: otherwise the one-shot error would be
    // written too.
    return;
  }
  writeOneShotError(h.platform.system, reason);
  finish(h);
}

}  // namespace harkline
