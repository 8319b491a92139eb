#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_SILERO_SILERO_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_SILERO_SILERO_MODEL_H_

#include <memory>
#include <string>

#include "harkline/platform/linux/recognizer/voice_model.h"

namespace harkline {

// Silero's voice-activity model, run by whisper.cpp, from the weights the Silero team's own
// package ships (silero_vad_16k.safetensors), converted to whisper.cpp's layout as they are read:
// no converted file on disk.

// Where the weights are looked for: beside the whisper.cpp libraries this process loaded, where
// scripts/setup-whisper puts them in the build tree and the package installs them. Empty in a
// build without whisper.cpp, or when it cannot be told. Any thread.
std::string sileroWeightsPath();

struct SileroLoad {
  // nullptr when the load failed.
  std::unique_ptr<VoiceModel> model;
  // Empty on success, else one line saying what was wrong.
  std::string error;
};

// Loads the weights at `path`. A missing or unreadable file, one that holds other weights (a
// tensor missing, of another type or shape) and a failure of whisper.cpp are all reported, never
// thrown; none of whisper.cpp's own checks can abort the process, because the layout is checked
// first. Calls loadWhisperBackends(). Any thread; blocks for the load (a few milliseconds).
SileroLoad loadSileroVoiceModel(const std::string& path) noexcept;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_SILERO_SILERO_MODEL_H_
