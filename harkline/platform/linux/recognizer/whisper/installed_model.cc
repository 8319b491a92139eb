/*
 * Tries the models in list order, so with the default list tiny.en is returned only when base.en
 * has no snapshot.
 */
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"

namespace harkline {

std::optional<InstalledWhisper> findInstalledWhisper(const Environment& env,
                                                     const WhisperOptions& options) {
  if (!env) return std::nullopt;
  for (const WhisperModelFiles& model : options.models) {
    if (std::optional<std::string> folder = hubSnapshot(env, model.repo, "main")) {
      // The entry goes along because loadWhisperEngine checks the folder's weights against its
      // sha256.
      return InstalledWhisper{std::move(*folder), model};
    }
  }
  return std::nullopt;
}

}  // namespace harkline
