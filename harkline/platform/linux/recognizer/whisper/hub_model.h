#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harkline/platform/linux/recognizer/whisper/options.h"
#include "whisper.h"

namespace harkline {

// A Whisper model as the model hub publishes it (config.json, model.safetensors, vocab.json and
// added_tokens.json in one snapshot folder, hub_cache.h), loaded into whisper.cpp with no
// converted file on disk: whisper.cpp's own loader reads a stream in its native layout that is
// made as it reads, from the hyper-parameters in config.json, a mel filter bank computed here,
// the byte vocabulary, and the weights renamed and converted to the types whisper.cpp expects.

// Makes whisper.cpp's CPU backend available and its and ggml's logging silent, once per process:
// the program writes nothing on standard error, and without a CPU backend whisper.cpp aborts
// the process when a model is loaded. ggml's backends are loaded from the folder that holds the
// libggml this process loaded, so the same program finds them in the build tree and where the
// package installs them. True when a CPU backend is registered, whether built in or loaded.
//
// Any thread, any number of times: the first call does the work and the others wait for it and
// get its answer. Silences logging for every whisper.cpp and ggml user in the process.
bool loadWhisperBackends() noexcept;

// The folder that holds the libggml this process loaded, where its backends and the voice
// model's weights lie in the build tree and where the package installs them; empty when it
// cannot be told. Any thread.
std::string whisperRuntimeFolder() noexcept;

// "f16", "q8_0", "q5_0" or "q5_1".
const char* whisperWeightsName(WhisperWeights weights) noexcept;

struct WhisperLoadOptions {
  WhisperWeights weights = WhisperWeights::kF16;
  // Threads that convert and quantise the weights while loading, the calling one included (below
  // 1 counts as 1; a small tensor gets fewer). Decoding's threads are whisper_full's own.
  int threads = 1;
  // Passed to whisper.cpp as they are.
  whisper_context_params context = whisper_context_default_params();
};

struct WhisperLoad {
  // The caller's, to free with whisper_free; nullptr when the load failed.
  whisper_context* context = nullptr;
  // Empty on success, else one line saying what was wrong.
  std::string error;
};

// Loads the model in `snapshotFolder`; calls loadWhisperBackends() first.
//
// Any thread, also several at once for different models. Blocks for the whole load: the files
// are read and the weights converted on the calling thread and options.threads - 1 helpers that
// end before it returns. The safetensors file is mapped while loading and unmapped before it
// returns; the pages of tensors already converted are released as the load goes, so the peak is
// the loaded model plus about one source tensor.
//
// Failure is {nullptr, reason}, and no exception leaves. A missing or malformed file, a
// config.json without a field whisper.cpp needs or with values its graph cannot run, a
// vocabulary whose special tokens are not where whisper.cpp puts them, a missing tensor or one
// of the wrong shape or type, rows the chosen quantised type cannot hold, a truncated weights
// file and a missing CPU backend are all found before whisper.cpp reads a byte, because several
// of whisper.cpp's own checks abort the process; whisper.cpp's refusals and exceptions are
// reported too.
WhisperLoad loadHubWhisper(const std::string& snapshotFolder,
                           const WhisperLoadOptions& options) noexcept;

// The hyper-parameters whisper.cpp's loader reads, in the order it reads them.
struct WhisperConfig {
  std::int32_t vocabulary = 0;      // tokens, special ones included
  std::int32_t audioPositions = 0;  // encoder positions: 1500 for 30 s of audio
  std::int32_t audioWidth = 0;
  std::int32_t audioHeads = 0;
  std::int32_t audioLayers = 0;
  std::int32_t textPositions = 0;  // decoder positions: the most tokens of one decode
  std::int32_t textWidth = 0;
  std::int32_t textHeads = 0;
  std::int32_t textLayers = 0;
  std::int32_t melBands = 0;
};

// Reads and checks config.json's text into `*config`. False with a one-line reason in `*error`
// when it is no JSON object, a field is missing, is not an integer or is out of range, or it
// describes a model whisper.cpp's graph cannot run (a feed-forward width other than 4 * d_model,
// heads that do not divide d_model, an activation other than gelu, scaled embeddings, fewer
// tokens than Whisper's vocabulary). Any thread.
bool parseWhisperConfig(std::string_view text, WhisperConfig* config, std::string* error) noexcept;

// The mel filter bank Whisper was trained with (Slaney's mel scale and area normalisation, the
// bank librosa makes by default): `melBands` rows of fftSize / 2 + 1 weights, row-major, over
// the linear-frequency bins from 0 Hz to sampleRate / 2, with band edges spread evenly on the mel
// scale over the same range. Empty when an argument is not positive or memory cannot be had. Any
// thread.
std::vector<float> slaneyMelFilters(int melBands, int fftSize, int sampleRate) noexcept;

// The bytes a byte-level BPE token stands for: `token` as vocab.json writes it, each of its
// characters standing for one byte under GPT-2's byte-to-character table. nullopt when `token`
// is not UTF-8 or has a character outside that table. Any thread.
std::optional<std::string> tokenBytes(std::string_view token) noexcept;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_MODEL_H_
