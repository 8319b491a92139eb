/*
 * Turns the voice-activity weights of a safetensors file into the byte layout whisper.cpp reads,
 * all in memory, and wraps the resulting context as a VoiceModel. The loading function brings up
 * the ggml backends, opens the file and has layout() check and rewrite the tensors by the table in
 * tensors(). It then hands the bytes to whisper.cpp through three callbacks over a Stream. The
 * loaded model keeps state between windows, so a caller resets it before a new stream of audio and
 * then feeds the windows in order.
 */
#include "harkline/platform/linux/recognizer/silero/silero_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "ggml.h"
#include "harkline/platform/linux/recognizer/whisper/hub_model.h"
#include "harkline/platform/linux/recognizer/whisper/safetensors.h"
#include "whisper.h"

namespace harkline {
namespace {

// One tensor as the weights file names and shapes it (outermost first), the name whisper.cpp's
// loader knows it by and its shape there (innermost first), and whether it is held as halves.
struct Tensor {
  const char* ours;
  std::vector<std::int64_t> shape;
  const char* theirs;
  // The shape reversed, so no element has to move: {128, 129, 3} becomes {3, 129, 128}. The last
  // convolution also loses its kernel width of 1, so {1, 128, 1} becomes {128, 1}.
  std::vector<std::int32_t> extents;
  bool half;
};

// The network: an STFT, four convolutions, an LSTM cell and a last convolution, as Silero's
// 16 kHz model has them; the convolutions' kernels and the STFT's basis are halves in
// whisper.cpp, everything else floats.
const std::vector<Tensor>& tensors() {
  static const std::vector<Tensor> all = {
      {"stft_conv.weight", {258, 1, 256}, "_model.stft.forward_basis_buffer", {256, 1, 258}, true},
      {"conv1.weight", {128, 129, 3}, "_model.encoder.0.reparam_conv.weight", {3, 129, 128}, true},
      {"conv1.bias", {128}, "_model.encoder.0.reparam_conv.bias", {128}, false},
      {"conv2.weight", {64, 128, 3}, "_model.encoder.1.reparam_conv.weight", {3, 128, 64}, true},
      {"conv2.bias", {64}, "_model.encoder.1.reparam_conv.bias", {64}, false},
      {"conv3.weight", {64, 64, 3}, "_model.encoder.2.reparam_conv.weight", {3, 64, 64}, true},
      {"conv3.bias", {64}, "_model.encoder.2.reparam_conv.bias", {64}, false},
      {"conv4.weight", {128, 64, 3}, "_model.encoder.3.reparam_conv.weight", {3, 64, 128}, true},
      {"conv4.bias", {128}, "_model.encoder.3.reparam_conv.bias", {128}, false},
      {"lstm_cell.weight_ih", {512, 128}, "_model.decoder.rnn.weight_ih", {128, 512}, false},
      {"lstm_cell.weight_hh", {512, 128}, "_model.decoder.rnn.weight_hh", {128, 512}, false},
      {"lstm_cell.bias_ih", {512}, "_model.decoder.rnn.bias_ih", {512}, false},
      {"lstm_cell.bias_hh", {512}, "_model.decoder.rnn.bias_hh", {512}, false},
      {"final_conv.weight", {1, 128, 1}, "_model.decoder.decoder.2.weight", {128, 1}, true},
      {"final_conv.bias", {1}, "_model.decoder.decoder.2.bias", {1}, false},
  };
  return all;
}

// Written in the machine's own byte order, since whisper.cpp reads it back in the same process.
void put(std::string& out, std::int32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// whisper.cpp's layout of a voice model: a header of the network's sizes, then each tensor's
// rank, name length, type, extents, name and elements.
bool layout(const SafetensorsFile& file, std::string* out, std::string* error) {
  put(*out, 0x67676d6c);  // "ggml"
  const std::string_view kind = "silero-16k";
  put(*out, static_cast<std::int32_t>(kind.size()));
  out->append(kind);
  for (std::int32_t part : {6, 3, 0}) put(*out, part);  // the package's version
  put(*out, 512);                                       // samples a window
  put(*out, 64);                                        // of context
  put(*out, 4);                                         // convolutions
  // Inputs, outputs and kernel width of each, where the weights' shapes put outputs first: {129,
  // 128, 3} goes with conv1.weight's {128, 129, 3}. Change these together with the table.
  const std::int32_t convolutions[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
  for (const auto& sizes : convolutions) {
    for (std::int32_t size : sizes) put(*out, size);
  }
  for (std::int32_t size : {128, 128, 128, 1}) put(*out, size);  // LSTM in, hidden, last in, out
  std::vector<ggml_fp16_t> halves;
  for (const Tensor& tensor : tensors()) {
    const SafetensorsTensor* found = file.find(tensor.ours);
    if (found == nullptr) {
      *error = std::string("no tensor ") + tensor.ours;
      return false;
    }
    // The header's sizes are fixed, so a tensor that does not match the table ends the load here.
    // `out` is then left half written and the caller must drop it.
    if (found->dtype != SafetensorsDtype::kF32 || found->shape != tensor.shape) {
      *error = std::string("tensor ") + tensor.ours + " is not of the type and shape expected";
      return false;
    }
    const std::size_t count = found->size / sizeof(float);
    put(*out, static_cast<std::int32_t>(tensor.extents.size()));
    put(*out, static_cast<std::int32_t>(std::strlen(tensor.theirs)));
    put(*out, tensor.half ? GGML_TYPE_F16 : GGML_TYPE_F32);
    for (std::int32_t extent : tensor.extents) put(*out, extent);
    out->append(tensor.theirs);
    // Copied rather than read in place, so the file's bytes need not be aligned for floats.
    std::vector<float> floats(count);
    std::memcpy(floats.data(), found->data, found->size);
    if (tensor.half) {
      halves.resize(count);
      // Two bytes an element in place of four: conv1.weight has 128 * 129 * 3 = 49536 elements,
      // 198144 bytes as floats and 99072 here.
      ggml_fp32_to_fp16_row(floats.data(), halves.data(), static_cast<std::int64_t>(count));
      out->append(reinterpret_cast<const char*>(halves.data()), count * sizeof(ggml_fp16_t));
    } else {
      out->append(reinterpret_cast<const char*>(floats.data()), count * sizeof(float));
    }
  }
  return true;
}

struct Stream {
  // Borrowed: the string must outlive the stream and stay unchanged while it is read.
  const std::string& bytes;
  std::size_t at = 0;
};

std::size_t streamRead(void* context, void* to, std::size_t size) {
  auto* stream = static_cast<Stream*>(context);
  // `at` never passes the end, so the subtraction cannot wrap. With 10 bytes left and 16 asked
  // for, 10 are copied, 6 are zeroed and 10 is returned.
  const std::size_t n = std::min(size, stream->bytes.size() - stream->at);
  std::memcpy(to, stream->bytes.data() + stream->at, n);
  stream->at += n;
  // whisper.cpp reads each field whole; a short read leaves the rest as zeros, which no check
  // of its own accepts.
  std::memset(static_cast<char*>(to) + n, 0, size - n);
  return n;
}

bool streamAtEnd(void* context) {
  auto* stream = static_cast<Stream*>(context);
  // True once the last byte has been taken, with no short read needed first, unlike feof().
  return stream->at >= stream->bytes.size();
}

void streamClose(void*) {}

class SileroModel : public VoiceModel {
 public:
  // Takes ownership of the context, which must not be null. Copying is deleted so that it is freed
  // once.
  explicit SileroModel(whisper_vad_context* context) : context_(context) {}
  ~SileroModel() override { whisper_vad_free(context_); }
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  void reset() override { whisper_vad_reset_state(context_); }

  float hear(const Window& window) override {
    // The call without reset carries the network's state over from the window before. One window
    // has to give one probability; anything else counts as a failure, and the -1 makes
    // SpeechDetector drop the model and go on by its own rule.
    if (!whisper_vad_detect_speech_no_reset(context_, window.data(), kWindow) ||
        whisper_vad_n_probs(context_) != 1) {
      return -1;
    }
    return whisper_vad_probs(context_)[0];
  }

 private:
  whisper_vad_context* const context_;
};

}  // namespace

std::string sileroWeightsPath() {
  const std::string folder = whisperRuntimeFolder();
  // An unknown folder gives an empty path, not a file name at the root of the file system.
  return folder.empty() ? std::string() : folder + "/silero_vad_16k.safetensors";
}

SileroLoad loadSileroVoiceModel(const std::string& path) noexcept {
  SileroLoad result;
  try {
    if (!loadWhisperBackends()) {
      result.error = "no CPU backend of ggml could be loaded from beside libggml";
      return result;
    }
    SafetensorsFile file;
    if (!file.open(path, &result.error)) return result;
    std::string bytes;
    if (!layout(file, &bytes, &result.error)) {
      // layout() names just the tensor, so the path is put in front here.
      result.error = path + ": " + result.error;
      return result;
    }
    file.close();
    Stream stream{bytes};
    whisper_model_loader loader{};
    loader.context = &stream;
    loader.read = streamRead;
    loader.eof = streamAtEnd;
    loader.close = streamClose;
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    // The loader, the stream and the bytes are locals, so all reading has to be over when this
    // call returns.
    whisper_vad_context* context = whisper_vad_init_with_params(&loader, params);
    if (context == nullptr) {
      result.error = path + ": whisper.cpp could not load the voice model";
      return result;
    }
    result.model = std::make_unique<SileroModel>(context);
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so it becomes an error text,
    // with the model cleared as for the other failures.
    result.model.reset();
    result.error = path + ": the voice model could not be loaded";
  }
  return result;
}

}  // namespace harkline
