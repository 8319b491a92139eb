// A build without whisper.cpp: no model can be run, whatever the cache holds.
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"

namespace harkline {

bool whisperBuiltIn() { return false; }

std::unique_ptr<Engine> loadWhisperEngine(const InstalledWhisper&, const WhisperOptions&) {
  return nullptr;
}

}  // namespace harkline
