#ifndef HARKLINE_PLATFORM_FAKE_FAKE_AUDIO_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_AUDIO_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/audio.h"
#include "harkline/platform/event_loop.h"

namespace harkline {

// An engine that records the calls made on it; feed() plays the audio thread. start() answers
// through the loop on its next turn, or, when `holdStart` is set, when the test calls
// answerStart().
class FakeEngine : public AudioEngine {
 public:
  FakeEngine(EventLoop& loop, bool startSucceeds, bool holdStart)
      : loop_(loop), startSucceeds_(startSucceeds), holdStart_(holdStart) {}

  AudioFormat inputFormat() override { return {16000, 1}; }
  void installTap(std::uint32_t frames, AudioFormat format, TapBlock block) override {
    calls.push_back("installTap " + std::to_string(frames) + " " +
                    std::to_string(static_cast<int>(format.sampleRate)));
    tap_ = std::move(block);
  }
  void start(std::function<void(bool)> done) override {
    calls.push_back("start");
    pendingStart_ = std::move(done);
    if (!holdStart_) answerStart(startSucceeds_);
  }

  // Answers the pending start: capture runs from now on when `started`; the answer reaches the
  // logic on the loop's next turn.
  void answerStart(bool started) {
    auto done = std::move(pendingStart_);
    pendingStart_ = nullptr;
    running_ = started;
    loop_.post([done = std::move(done), started] { done(started); });
  }
  bool startPending() const { return pendingStart_ != nullptr; }

  void stop() override {
    calls.push_back("stop");
    running_ = false;
  }
  void removeTap() override {
    calls.push_back("removeTap");
    tap_ = nullptr;
  }

  // Delivers one 4096-frame buffer through the tap, as the audio thread would while running.
  // Returns false when nothing would be delivered (not running, or no tap). May be called from a
  // thread of the test's while the engine runs, as long as the tap is not removed meanwhile.
  bool feed() {
    if (!running_ || !tap_) return false;
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->format = inputFormat();
    buffer->samples.assign(4096, 0);
    tap_(buffer);
    return true;
  }

  std::vector<std::string> calls;

 private:
  EventLoop& loop_;
  bool startSucceeds_;
  bool holdStart_;
  std::function<void(bool)> pendingStart_;
  bool running_ = false;
  TapBlock tap_;
};

// Scripted microphone authorisation and engines. Answers come on a thread of their own when
// `answerOnThread` is set, as a real platform may do.
class FakeAudioService : public AudioService {
 public:
  explicit FakeAudioService(EventLoop& loop) : loop_(loop) {}

  std::shared_ptr<AudioEngine> makeEngine() override {
    auto engine = std::make_shared<FakeEngine>(loop_, engineStarts, holdEngineStart);
    engines.push_back(engine);
    return engine;
  }
  int microphoneStatus() override {
    ++statusQueries;
    return status;
  }
  void requestMicrophoneAccess(std::function<void(bool)> handler) override {
    ++accessRequests;
    pendingAccess = std::move(handler);
  }

  // Answers the pending access request, on a separate thread that is joined before returning.
  void answerAccess(bool granted);

  int status = kAuthorized;
  bool engineStarts = true;
  bool holdEngineStart = false;  // engines' starts wait for answerStart()
  int statusQueries = 0;
  int accessRequests = 0;
  std::function<void(bool)> pendingAccess;
  std::vector<std::shared_ptr<FakeEngine>> engines;

 private:
  EventLoop& loop_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_AUDIO_H_
