#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_INSTALLED_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_INSTALLED_MODEL_H_

#include <memory>
#include <optional>
#include <string>

#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"
#include "harkline/platform/linux/recognizer/whisper/options.h"

namespace harkline {

// A Whisper model found in the model hub's cache: the snapshot folder of its repository, and
// which of the engine's models it is.
struct InstalledWhisper {
  std::string folder;
  WhisperModelFiles model;
};

// The first of `options.models` whose repository's main branch is in the hub's cache, as `env`
// says where the cache is; nullopt when none is. Reads the cache's folders only. Any thread.
std::optional<InstalledWhisper> findInstalledWhisper(const Environment& env,
                                                     const WhisperOptions& options);

// Whether this build can run Whisper at all (it was built with whisper.cpp).
bool whisperBuiltIn();

// The Whisper engine on `installed`'s model, loaded; nullptr when its weights are not the ones
// named (their checksum differs), or they, the library's CPU backends or the model's other files
// cannot be read or are no model, or this build has no Whisper. Main thread, before capture
// opens: it blocks for the load (about 0.3 s for base.en).
std::unique_ptr<Engine> loadWhisperEngine(const InstalledWhisper& installed,
                                          const WhisperOptions& options);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_INSTALLED_MODEL_H_
