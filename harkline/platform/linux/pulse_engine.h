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
// When the server goes away during capture, the capture thread ends and no more buffers come.
class PulseAudioService : public AudioService {
 public:
  std::shared_ptr<AudioEngine> makeEngine() override;
  int microphoneStatus() override { return kAuthorized; }
  void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }
};

inline constexpr double kCaptureRate = 16000;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
