#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_VOICE_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_VOICE_MODEL_H_

#include <array>

#include "harkline/platform/linux/recognizer/samples.h"

namespace harkline {

// A model that hears whether a person's voice is in the audio: the speech detector's second
// check (speech_detector.h), which tells a voice from the other sounds of a call that a rise in
// level and a pitch let through (coughs, music, chimes, hum, typing).
//
// One per recogniser, owned by whoever loaded it; used by one task's speech detector at a time,
// on the decoder thread only. Never throws.
class VoiceModel {
 public:
  // 32 ms of the engine's input at kSampleRate.
  static constexpr int kWindow = kSampleRate * 32 / 1000;
  using Window = std::array<float, kWindow>;

  virtual ~VoiceModel() = default;

  // Forgets what it heard: the next window is a new task's first.
  virtual void reset() = 0;

  // How likely `window` (samples scaled to [-1, 1], the task's next 32 ms after the windows
  // before it) holds a voice, from 0 to 1; negative when the model failed to run, after which
  // the detector judges the rest of the task by its own rule, so that no speech is lost to it.
  virtual float hear(const Window& window) = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_VOICE_MODEL_H_
