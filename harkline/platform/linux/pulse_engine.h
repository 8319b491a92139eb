#ifndef HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_

#include <memory>

#include "harkline/platform/audio.h"
#include "harkline/platform/event_loop.h"

namespace harkline {

// Capture from the default PulseAudio source (PipeWire's Pulse server serves too) as mono signed
// 16-bit at the source's own rate (kCaptureRate where the source offers it), on the Pulse client
// library's own thread. The server is found the way every Pulse client finds it. A plain Linux
// desktop has no microphone permission, so the service reports the microphone as authorised.
//
// start() waits at most kConnectSecs for the server and the source to answer. When the server goes
// away during capture, the tap gets an inputLost buffer, and another at each failed attempt to
// connect again, kReconnectSecs after the one before; capture resumes when a server answers. The
// stream follows the default source when it changes. A stopped engine stays stopped.
class PulseAudioService : public AudioService {
 public:
  // Main thread, before any other thread of the process starts: keeps the client library's own
  // log lines off standard error (see pulse_engine.cc). Engines answer their start through `loop`.
  explicit PulseAudioService(EventLoop& loop);

  std::shared_ptr<AudioEngine> makeEngine() override;
  int microphoneStatus() override { return kAuthorized; }
  void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }

 private:
  EventLoop& loop_;
};

inline constexpr double kCaptureRate = 48000;
inline constexpr double kConnectSecs = 3.0;
inline constexpr double kReconnectSecs = 0.5;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
