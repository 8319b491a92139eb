/*
 * Delivers the answers to permission requests, by default from a short-lived thread that is joined
 * before the call returns, so a test sees the handler's effects at once.
 */
#include <thread>

#include "harkline/platform/fake/fake_audio.h"
#include "harkline/platform/fake/fake_speech.h"

namespace harkline {

void FakeAudioService::answerAccess(bool granted) {
  auto handler = std::move(pendingAccess);
  pendingAccess = nullptr;
  std::thread([&handler, granted] { handler(granted); }).join();
}

void FakeSpeechService::requestAuthorization(std::function<void(int)> handler) {
  pendingAuthorization = std::move(handler);
  if (!holdAuthorization) answerAuthorization();
}

void FakeSpeechService::answerAuthorization() {
  // Cleared before the call, so a handler that asks again can store a new one.
  auto handler = std::move(pendingAuthorization);
  pendingAuthorization = nullptr;
  if (answerOnThread) {
    std::thread([&handler, s = status] { handler(s); }).join();
  } else {
    handler(status);
  }
}

}  // namespace harkline
