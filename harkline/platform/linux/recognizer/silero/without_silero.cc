// A build without whisper.cpp: no voice model can be run.
#include "harkline/platform/linux/recognizer/silero/silero_model.h"

namespace harkline {

std::string sileroWeightsPath() { return {}; }

SileroLoad loadSileroVoiceModel(const std::string& path) noexcept {
  return {nullptr, path + ": this build runs no voice model"};
}

}  // namespace harkline
