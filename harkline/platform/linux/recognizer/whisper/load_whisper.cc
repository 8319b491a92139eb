// A build with whisper.cpp: the engine runs the model the hub's cache holds.
#include <utility>

#include "harkline/platform/linux/recognizer/whisper/hub_model.h"
#include "harkline/platform/linux/recognizer/whisper/installed_model.h"
#include "harkline/platform/linux/recognizer/whisper/whisper_engine.h"
#include "harkline/platform/linux/recognizer/whisper/whispercpp_model.h"

namespace harkline {

bool whisperBuiltIn() { return true; }

std::unique_ptr<Engine> loadWhisperEngine(const InstalledWhisper& installed,
                                          const WhisperOptions& options) {
  // Compared first, so that a mismatch returns before any backend or weights are loaded.
  if (hubBlobSha256(installed.folder + "/model.safetensors") != installed.model.sha256) {
    return nullptr;
  }
  // The backends come before loadHubWhisper because the model's context needs a CPU backend to
  // hold and run its weights.
  if (!loadWhisperBackends()) return nullptr;
  WhisperLoadOptions load;
  load.weights = options.weights;
  // For the load alone; decoding gets options.threads below, by default one thread against two
  // here.
  load.threads = options.loadThreads;
  load.context.flash_attn = options.flashAttention;
  WhisperLoad loaded = loadHubWhisper(installed.folder, load);
  // A failed load is not tested for separately: it shows as the null model make returns.
  std::unique_ptr<WhisperCppModel> model = WhisperCppModel::make(loaded.context, options.threads);
  if (model == nullptr) return nullptr;
  return std::make_unique<WhisperEngine>(std::move(model), options);
}

}  // namespace harkline
