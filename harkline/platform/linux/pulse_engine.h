#ifndef HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_

#include <memory>

#include "harkline/platform/audio.h"

namespace harkline {

// Capture from the default PulseAudio source (PipeWire's Pulse server serves too) as 16 kHz mono
// signed 16-bit, on a capture thread of the engine's own. The server is found the way every Pulse
// client finds it. A plain Linux desktop has no microphone permission, so the service reports the
// microphone as authorised.
//
// When the server goes away during capture, the tap gets an inputLost buffer, and another every
// kReconnectSecs while the capture thread tries to connect again; capture resumes when a server
// answers. A stopped engine stays stopped.
class PulseAudioService : public AudioService {
 public:
  std::shared_ptr<AudioEngine> makeEngine() override;
  int microphoneStatus() override { return kAuthorized; }
  void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }
};

inline constexpr double kCaptureRate = 16000;
inline constexpr double kReconnectSecs = 0.5;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
