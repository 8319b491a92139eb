#include "harkline/platform/linux/recognizer/whisper/hub_model.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "ggml-backend.h"
#include "ggml.h"
#include "harkline/platform/linux/recognizer/whisper/safetensors.h"

namespace harkline {
namespace {

using nlohmann::json;

// Weight types

struct WeightsInfo {
  WhisperWeights weights;
  const char* name;
  ggml_type type;
  // As whisper.cpp's header stores it: ggml's file type, plus the quantisation format's version
  // for quantised types, which whisper.cpp checks.
  std::int32_t ftype;
};

constexpr std::int32_t kQuantisationVersion = GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;

constexpr WeightsInfo kWeights[] = {
    {WhisperWeights::kF16, "f16", GGML_TYPE_F16, GGML_FTYPE_MOSTLY_F16},
    {WhisperWeights::kQ8_0, "q8_0", GGML_TYPE_Q8_0, GGML_FTYPE_MOSTLY_Q8_0 + kQuantisationVersion},
    {WhisperWeights::kQ5_0, "q5_0", GGML_TYPE_Q5_0, GGML_FTYPE_MOSTLY_Q5_0 + kQuantisationVersion},
    {WhisperWeights::kQ5_1, "q5_1", GGML_TYPE_Q5_1, GGML_FTYPE_MOSTLY_Q5_1 + kQuantisationVersion},
};

const WeightsInfo& infoOf(WhisperWeights weights) {
  for (const WeightsInfo& info : kWeights) {
    if (info.weights == weights) return info;
  }
  return kWeights[0];
}

// Backends

void quiet(ggml_log_level, const char*, void*) {}

bool cpuBackendRegistered() {
  return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
}

bool loadBackendsBesideGgml() noexcept {
  whisper_log_set(quiet, nullptr);
  ggml_log_set(quiet, nullptr);
  try {
    // A build with the CPU backend linked in has it registered already.
    if (cpuBackendRegistered()) return true;
    const std::string folder = whisperRuntimeFolder();
    if (folder.empty()) return false;
    // Unlike ggml_backend_load_all, never the current folder: no library from wherever the
    // program was started.
    ggml_backend_load_all_from_path(folder.c_str());
    return cpuBackendRegistered();
  } catch (...) {
    // ggml walks the folder with std::filesystem, which throws when it cannot be read.
    return false;
  }
}

// Files

bool readFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

bool parseObject(std::string_view text, const std::string& what, json* out, std::string* error) {
  *out = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (out->is_discarded() || !out->is_object()) {
    *error = what + " is not a JSON object";
    return false;
  }
  return true;
}

// A positive integer field of config.json. No real model's comes near the bound, which keeps every
// dimension made from one (4 * d_model at most) inside whisper.cpp's int32 fields.
constexpr std::int64_t kMaxField = 1 << 24;

bool intField(const json& config, const char* key, std::int32_t* value, std::string* error) {
  const auto it = config.find(key);
  if (it == config.end()) {
    *error = std::string("config.json has no \"") + key + "\"";
    return false;
  }
  if (!it->is_number_integer()) {
    *error = std::string("config.json: \"") + key + "\" is not an integer";
    return false;
  }
  // Large unsigned values would wrap as int64_t; any of them is out of range.
  const std::int64_t v = it->is_number_unsigned()
                             ? static_cast<std::int64_t>(
                                   std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxField + 1))
                             : it->get<std::int64_t>();
  if (v <= 0 || v > kMaxField) {
    *error = std::string("config.json: \"") + key + "\" = " + it->dump() + " is out of range";
    return false;
  }
  *value = static_cast<std::int32_t>(v);
  return true;
}

template <typename T>
void append(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Byte-level BPE alphabet

// GPT-2's table: the printable Latin-1 bytes stand for themselves, every other byte for code
// point 256 plus its rank among the others. So every character of the table is below 0x144,
// written in one or two UTF-8 bytes.
struct ByteAlphabet {
  static constexpr int kCharacters = 512;
  int byteOf[kCharacters];  // -1: the character stands for no byte

  ByteAlphabet() {
    std::fill(std::begin(byteOf), std::end(byteOf), -1);
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable =
          (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      byteOf[printable ? b : next++] = b;
    }
  }
};

const ByteAlphabet& byteAlphabet() {
  // Made on the first call, from whichever thread; only read after that.
  static const ByteAlphabet alphabet;
  return alphabet;
}

// Vocabulary

struct SpecialToken {
  const char* text;
  std::int32_t id;
};

// Where whisper.cpp puts the special tokens of a model of `vocabulary` tokens: it adds them
// itself, from the count alone, so the hub's must sit at the same ids.
std::vector<SpecialToken> specialTokens(std::int32_t vocabulary) {
  const bool multilingual = vocabulary >= 51865;
  const std::int32_t languages = vocabulary - 51765 - (multilingual ? 1 : 0);
  const std::int32_t shift = multilingual ? languages - 98 : 0;
  const std::int32_t endOfText = 50256 + (multilingual ? 1 : 0);
  return {
      {"<|endoftext|>", endOfText},      {"<|startoftranscript|>", endOfText + 1},
      {"<|translate|>", 50357 + shift},  {"<|transcribe|>", 50358 + shift},
      {"<|startoflm|>", 50359 + shift},  {"<|startofprev|>", 50360 + shift},
      {"<|nocaptions|>", 50361 + shift}, {"<|notimestamps|>", 50362 + shift},
      {"<|0.00|>", 50363 + shift},       {"<|30.00|>", 50363 + shift + 1500},
  };
}

// The ordinary tokens' bytes, by id from 0 to just before the end-of-text token, once the special
// tokens are known to sit where whisper.cpp expects them.
bool readVocabulary(const std::string& folder, std::int32_t vocabulary,
                    std::vector<std::string>* tokens, std::string* error) {
  std::string text;
  json vocab;
  json added;
  if (!readFile(folder + "/vocab.json", &text, error) ||
      !parseObject(text, "vocab.json", &vocab, error) ||
      !readFile(folder + "/added_tokens.json", &text, error) ||
      !parseObject(text, "added_tokens.json", &added, error)) {
    return false;
  }
  const std::vector<SpecialToken> specials = specialTokens(vocabulary);
  for (const SpecialToken& special : specials) {
    const json* id = nullptr;
    if (const auto it = added.find(special.text); it != added.end()) {
      id = &*it;
    } else if (const auto inVocab = vocab.find(special.text); inVocab != vocab.end()) {
      id = &*inVocab;
    }
    if (id == nullptr || !id->is_number_integer() || id->get<std::int64_t>() != special.id) {
      *error = std::string("special token ") + special.text + " is not at id " +
               std::to_string(special.id) + " as whisper.cpp expects for " +
               std::to_string(vocabulary) + " tokens";
      return false;
    }
  }
  const std::int32_t ordinary = specials[0].id;
  tokens->assign(static_cast<std::size_t>(ordinary), std::string());
  std::vector<bool> seen(static_cast<std::size_t>(ordinary), false);
  for (const auto& item : vocab.items()) {
    if (!item.value().is_number_integer()) {
      *error = "vocab.json: the id of token " + item.key() + " is not an integer";
      return false;
    }
    const std::int64_t id = item.value().get<std::int64_t>();
    if (id < 0 || id >= vocabulary) {
      *error = "vocab.json: id " + item.value().dump() + " is outside 0.." +
               std::to_string(vocabulary - 1);
      return false;
    }
    if (id >= ordinary) continue;
    const std::size_t at = static_cast<std::size_t>(id);
    if (seen[at]) {
      *error = "vocab.json: id " + std::to_string(id) + " appears twice";
      return false;
    }
    std::optional<std::string> bytes = tokenBytes(item.key());
    if (!bytes) {
      *error = "vocab.json: token " + std::to_string(id) + " is not in the byte alphabet";
      return false;
    }
    (*tokens)[at] = std::move(*bytes);
    seen[at] = true;
  }
  const auto missing = std::find(seen.begin(), seen.end(), false);
  if (missing != seen.end()) {
    *error = "vocab.json: no token with id " + std::to_string(missing - seen.begin());
    return false;
  }
  return true;
}

// Tensor plan: every tensor whisper.cpp's loader creates, where it comes from in
// model.safetensors, its shape there and here, and how it is stored.

enum class Storage { kWeights, kConvolution, kF32 };

struct PlannedTensor {
  std::string name;                 // whisper.cpp's
  std::string source;               // model.safetensors'
  std::vector<std::int64_t> ne;     // whisper.cpp's dimensions, innermost first
  std::vector<std::int64_t> shape;  // model.safetensors', outermost first
  Storage storage = Storage::kF32;
};

// The shapes of a layer's tensors in a model of width n. The hub's [out, in] matrices are
// ggml's ne (in, out) with the same bytes, so nothing is transposed.
enum class LayerShape {
  kVector,      // [n]
  kSquare,      // [n, n]
  kWiden,       // [4n, n]: the first feed-forward matrix
  kWideVector,  // [4n]: its bias
  kNarrow,      // [n, 4n]: the second feed-forward matrix
};

struct Renamed {
  const char* name;
  const char* source;
  LayerShape shape;
};

// The key projection has no bias in Whisper.
constexpr Renamed kAttention[] = {
    {"query.weight", "q_proj.weight", LayerShape::kSquare},
    {"query.bias", "q_proj.bias", LayerShape::kVector},
    {"key.weight", "k_proj.weight", LayerShape::kSquare},
    {"value.weight", "v_proj.weight", LayerShape::kSquare},
    {"value.bias", "v_proj.bias", LayerShape::kVector},
    {"out.weight", "out_proj.weight", LayerShape::kSquare},
    {"out.bias", "out_proj.bias", LayerShape::kVector},
};

constexpr Renamed kFeedForward[] = {
    {"mlp.0.weight", "fc1.weight", LayerShape::kWiden},
    {"mlp.0.bias", "fc1.bias", LayerShape::kWideVector},
    {"mlp.2.weight", "fc2.weight", LayerShape::kNarrow},
    {"mlp.2.bias", "fc2.bias", LayerShape::kVector},
    {"mlp_ln.weight", "final_layer_norm.weight", LayerShape::kVector},
    {"mlp_ln.bias", "final_layer_norm.bias", LayerShape::kVector},
};

void plan(std::vector<PlannedTensor>* tensors, std::string name, std::string source,
          std::vector<std::int64_t> ne, std::vector<std::int64_t> shape, Storage storage) {
  tensors->push_back(
      {std::move(name), std::move(source), std::move(ne), std::move(shape), storage});
}

void planLayerTensor(std::vector<PlannedTensor>* tensors, const std::string& name,
                     const std::string& source, LayerShape shape, std::int64_t n) {
  switch (shape) {
    case LayerShape::kVector:
      plan(tensors, name, source, {n}, {n}, Storage::kF32);
      break;
    case LayerShape::kSquare:
      plan(tensors, name, source, {n, n}, {n, n}, Storage::kWeights);
      break;
    case LayerShape::kWiden:
      plan(tensors, name, source, {n, 4 * n}, {4 * n, n}, Storage::kWeights);
      break;
    case LayerShape::kWideVector:
      plan(tensors, name, source, {4 * n}, {4 * n}, Storage::kF32);
      break;
    case LayerShape::kNarrow:
      plan(tensors, name, source, {4 * n, n}, {n, 4 * n}, Storage::kWeights);
      break;
  }
}

void planAttention(std::vector<PlannedTensor>* tensors, const std::string& name,
                   const std::string& source, const std::string& normSource, std::int64_t n) {
  for (const Renamed& r : kAttention) {
    planLayerTensor(tensors, name + "." + r.name, source + "." + r.source, r.shape, n);
  }
  planLayerTensor(tensors, name + "_ln.weight", normSource + ".weight", LayerShape::kVector, n);
  planLayerTensor(tensors, name + "_ln.bias", normSource + ".bias", LayerShape::kVector, n);
}

void planFeedForward(std::vector<PlannedTensor>* tensors, const std::string& name,
                     const std::string& source, std::int64_t n) {
  for (const Renamed& r : kFeedForward) {
    planLayerTensor(tensors, name + r.name, source + r.source, r.shape, n);
  }
}

std::vector<PlannedTensor> planTensors(const WhisperConfig& config) {
  std::vector<PlannedTensor> tensors;
  const std::int64_t a = config.audioWidth;
  const std::int64_t mels = config.melBands;
  plan(&tensors, "encoder.positional_embedding", "model.encoder.embed_positions.weight",
       {a, config.audioPositions}, {config.audioPositions, a}, Storage::kF32);
  plan(&tensors, "encoder.conv1.weight", "model.encoder.conv1.weight", {3, mels, a}, {a, mels, 3},
       Storage::kConvolution);
  // whisper.cpp compares three dimensions of a tensor, and keeps the convolution biases as
  // (1, n).
  plan(&tensors, "encoder.conv1.bias", "model.encoder.conv1.bias", {1, a}, {a}, Storage::kF32);
  plan(&tensors, "encoder.conv2.weight", "model.encoder.conv2.weight", {3, a, a}, {a, a, 3},
       Storage::kConvolution);
  plan(&tensors, "encoder.conv2.bias", "model.encoder.conv2.bias", {1, a}, {a}, Storage::kF32);
  plan(&tensors, "encoder.ln_post.weight", "model.encoder.layer_norm.weight", {a}, {a},
       Storage::kF32);
  plan(&tensors, "encoder.ln_post.bias", "model.encoder.layer_norm.bias", {a}, {a}, Storage::kF32);
  for (int i = 0; i < config.audioLayers; ++i) {
    const std::string to = "encoder.blocks." + std::to_string(i) + ".";
    const std::string from = "model.encoder.layers." + std::to_string(i) + ".";
    planAttention(&tensors, to + "attn", from + "self_attn", from + "self_attn_layer_norm", a);
    planFeedForward(&tensors, to, from, a);
  }
  const std::int64_t t = config.textWidth;
  plan(&tensors, "decoder.positional_embedding", "model.decoder.embed_positions.weight",
       {t, config.textPositions}, {config.textPositions, t}, Storage::kF32);
  // Also the output projection: the hub's file has no proj_out of its own.
  plan(&tensors, "decoder.token_embedding.weight", "model.decoder.embed_tokens.weight",
       {t, config.vocabulary}, {config.vocabulary, t}, Storage::kWeights);
  plan(&tensors, "decoder.ln.weight", "model.decoder.layer_norm.weight", {t}, {t}, Storage::kF32);
  plan(&tensors, "decoder.ln.bias", "model.decoder.layer_norm.bias", {t}, {t}, Storage::kF32);
  for (int i = 0; i < config.textLayers; ++i) {
    const std::string to = "decoder.blocks." + std::to_string(i) + ".";
    const std::string from = "model.decoder.layers." + std::to_string(i) + ".";
    planAttention(&tensors, to + "attn", from + "self_attn", from + "self_attn_layer_norm", t);
    planAttention(&tensors, to + "cross_attn", from + "encoder_attn",
                  from + "encoder_attn_layer_norm", t);
    planFeedForward(&tensors, to, from, t);
  }
  return tensors;
}

// The types are whisper.cpp's, whatever the file holds: it makes every tensor from the header's
// file type alone.
ggml_type storageType(Storage storage, WhisperWeights weights) {
  switch (storage) {
    case Storage::kWeights:
      return infoOf(weights).type;
    case Storage::kConvolution:
      return GGML_TYPE_F16;
    case Storage::kF32:
      return GGML_TYPE_F32;
  }
  return GGML_TYPE_F32;
}

// Conversion of a tensor's rows to their storage type

// Rows converted at once: enough to keep the conversion's calls few, few enough that the F32
// copy of a 16-bit source stays small.
constexpr std::int64_t kRowsPerChunk = 32;
// Below this many rows per thread, starting a thread costs more than it saves.
constexpr std::int64_t kRowsPerThread = 64;

// Elements [first, first + count) of `source` as F32. May throw std::bad_alloc.
void toF32(const SafetensorsTensor& source, std::int64_t first, std::int64_t count, float* out) {
  const std::size_t n = static_cast<std::size_t>(count);
  if (source.dtype == SafetensorsDtype::kF32) {
    std::memcpy(out, source.data + first * 4, n * 4);
    return;
  }
  const std::uint8_t* from = source.data + first * 2;
  // ggml reads the halves as uint16_t; a file whose header length is odd leaves them unaligned.
  std::vector<std::uint16_t> aligned;
  const void* halves = from;
  if (reinterpret_cast<std::uintptr_t>(from) % alignof(std::uint16_t) != 0) {
    aligned.resize(n);
    std::memcpy(aligned.data(), from, n * 2);
    halves = aligned.data();
  }
  if (source.dtype == SafetensorsDtype::kF16) {
    ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(halves), out, count);
  } else {
    ggml_bf16_to_fp32_row(static_cast<const ggml_bf16_t*>(halves), out, count);
  }
}

// Converts rows [begin, end) of `source`, of `rowLength` elements each, into `out`, the first
// byte of the whole converted tensor. May throw std::bad_alloc.
void convertRows(const SafetensorsTensor& source, ggml_type type, std::int64_t rowLength,
                 std::int64_t begin, std::int64_t end, std::uint8_t* out) {
  const std::size_t rowBytes = ggml_row_size(type, rowLength);
  if (type == GGML_TYPE_F32 && source.dtype != SafetensorsDtype::kF32) {
    for (std::int64_t r = begin; r < end; ++r) {
      toF32(source, r * rowLength, rowLength, reinterpret_cast<float*>(out + r * rowBytes));
    }
    return;
  }
  if (type == GGML_TYPE_F32 || (type == GGML_TYPE_F16 && source.dtype == SafetensorsDtype::kF16)) {
    std::memcpy(out + begin * rowBytes, source.data + begin * rowBytes,
                static_cast<std::size_t>(end - begin) * rowBytes);
    return;
  }
  const bool directF32 = source.dtype == SafetensorsDtype::kF32 &&
                         reinterpret_cast<std::uintptr_t>(source.data) % alignof(float) == 0;
  std::vector<float> scratch;
  for (std::int64_t r = begin; r < end; r += kRowsPerChunk) {
    const std::int64_t rows = std::min(kRowsPerChunk, end - r);
    const float* f32 = nullptr;
    if (directF32) {
      f32 = reinterpret_cast<const float*>(source.data) + r * rowLength;
    } else {
      scratch.resize(static_cast<std::size_t>(rows * rowLength));
      toF32(source, r * rowLength, rows * rowLength, scratch.data());
      f32 = scratch.data();
    }
    std::uint8_t* to = out + r * rowBytes;
    if (type == GGML_TYPE_F16) {
      ggml_fp32_to_fp16_row(f32, reinterpret_cast<ggml_fp16_t*>(to), rows * rowLength);
    } else {
      ggml_quantize_chunk(type, f32, to, 0, rows, rowLength, nullptr);
    }
  }
}

// Converts the whole tensor, its rows split over up to `threads` threads. False only when
// memory could not be had.
bool convertTensor(const SafetensorsTensor& source, ggml_type type, std::int64_t rowLength,
                   std::int64_t rows, std::uint8_t* out, int threads) noexcept {
  try {
    const int n = static_cast<int>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(threads, rows / kRowsPerThread)));
    std::vector<char> ok(static_cast<std::size_t>(n), 1);
    auto work = [&source, type, rowLength, out](std::int64_t begin, std::int64_t end,
                                                char* done) noexcept {
      try {
        convertRows(source, type, rowLength, begin, end, out);
      } catch (...) {
        *done = 0;
      }
    };
    const std::int64_t step = (rows + n - 1) / n;
    {
      // Reserved before the first thread starts, so that nothing can throw while one runs.
      std::vector<std::jthread> helpers;
      helpers.reserve(static_cast<std::size_t>(n - 1));
      for (int i = 1; i < n; ++i) {
        const std::int64_t begin = std::min(rows, i * step);
        const std::int64_t end = std::min(rows, begin + step);
        char* done = &ok[static_cast<std::size_t>(i)];
        try {
          helpers.emplace_back(work, begin, end, done);
        } catch (const std::system_error&) {
          work(begin, end, done);
        }
      }
      work(0, std::min(rows, step), &ok[0]);
    }
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
  } catch (...) {
    return false;
  }
}

// The stream whisper.cpp's loader reads: pieces of bytes made in advance (the headers), and
// tensors converted when whisper.cpp reads them, straight into its own memory when it reads a
// tensor whole, as it does.

struct StreamTensor {
  const SafetensorsTensor* source = nullptr;
  ggml_type type = GGML_TYPE_F32;
  std::int64_t rowLength = 0;
  std::int64_t rows = 0;
  std::size_t bytes = 0;
};

class ModelStream {
 public:
  ModelStream(const SafetensorsFile& file, int threads)
      : file_(file), threads_(std::max(1, threads)) {}

  void addBytes(std::string bytes) {
    bytes_.push_back(std::move(bytes));
    pieces_.push_back({bytes_.back().size(), static_cast<int>(bytes_.size()) - 1, -1});
    total_ += bytes_.back().size();
  }

  void addTensor(const StreamTensor& tensor) {
    tensors_.push_back(tensor);
    pieces_.push_back({tensor.bytes, -1, static_cast<int>(tensors_.size()) - 1});
    total_ += tensor.bytes;
  }

  // whisper.cpp reads past the end once, to find it; that read gets zeros.
  std::size_t read(std::uint8_t* out, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size && piece_ < pieces_.size()) {
      const Piece& piece = pieces_[piece_];
      const std::size_t n = std::min(size - done, piece.size - offset_);
      if (piece.bytes >= 0) {
        std::memcpy(out + done, bytes_[static_cast<std::size_t>(piece.bytes)].data() + offset_, n);
      } else if (offset_ == 0 && n == piece.size) {
        failed_ |= !convert(piece.tensor, out + done);
      } else {
        if (scratchTensor_ != piece.tensor) {
          try {
            scratch_.resize(piece.size);
          } catch (...) {
            failed_ = true;
            break;
          }
          failed_ |= !convert(piece.tensor, scratch_.data());
          scratchTensor_ = piece.tensor;
        }
        std::memcpy(out + done, scratch_.data() + offset_, n);
      }
      done += n;
      offset_ += n;
      position_ += n;
      if (offset_ == piece.size) {
        ++piece_;
        offset_ = 0;
        if (scratchTensor_ >= 0) {
          std::vector<std::uint8_t>().swap(scratch_);
          scratchTensor_ = -1;
        }
      }
    }
    if (done < size) std::memset(out + done, 0, size - done);
    return done;
  }

  bool atEnd() const { return position_ >= total_; }
  // Whether whisper.cpp read every byte and got every tensor converted.
  bool readWhole() const { return !failed_ && position_ == total_; }
  bool failed() const { return failed_; }

 private:
  struct Piece {
    std::size_t size = 0;
    int bytes = -1;   // an index into bytes_, or
    int tensor = -1;  // one into tensors_
  };

  bool convert(int index, std::uint8_t* out) noexcept {
    const StreamTensor& t = tensors_[static_cast<std::size_t>(index)];
    const bool ok = convertTensor(*t.source, t.type, t.rowLength, t.rows, out, threads_);
    file_.release(*t.source);
    return ok;
  }

  const SafetensorsFile& file_;
  const int threads_;
  std::vector<std::string> bytes_;
  std::vector<StreamTensor> tensors_;
  std::vector<Piece> pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;  // into pieces_[piece_]
  std::size_t position_ = 0;
  std::size_t total_ = 0;
  std::vector<std::uint8_t> scratch_;  // a tensor read in parts, converted whole
  int scratchTensor_ = -1;
  bool failed_ = false;
};

std::size_t streamRead(void* stream, void* out, std::size_t size) {
  return static_cast<ModelStream*>(stream)->read(static_cast<std::uint8_t*>(out), size);
}

bool streamAtEnd(void* stream) { return static_cast<const ModelStream*>(stream)->atEnd(); }

void streamClose(void*) {}

// The model file's header: magic, hyper-parameters and file type, the mel filter bank, and the
// ordinary tokens' bytes (whisper.cpp adds the special ones).
std::string fileHeader(const WhisperConfig& config, WhisperWeights weights,
                       const std::vector<std::string>& tokens) {
  std::string out;
  append<std::uint32_t>(&out, GGML_FILE_MAGIC);
  for (const std::int32_t v :
       {config.vocabulary, config.audioPositions, config.audioWidth, config.audioHeads,
        config.audioLayers, config.textPositions, config.textWidth, config.textHeads,
        config.textLayers, config.melBands, infoOf(weights).ftype}) {
    append<std::int32_t>(&out, v);
  }
  const std::vector<float> filters =
      slaneyMelFilters(config.melBands, WHISPER_N_FFT, WHISPER_SAMPLE_RATE);
  if (filters.empty()) throw std::bad_alloc();  // the only way with a positive band count
  append<std::int32_t>(&out, config.melBands);
  append<std::int32_t>(&out, WHISPER_N_FFT / 2 + 1);
  out.append(reinterpret_cast<const char*>(filters.data()), filters.size() * sizeof(float));
  append<std::int32_t>(&out, static_cast<std::int32_t>(tokens.size()));
  for (const std::string& token : tokens) {
    append<std::uint32_t>(&out, static_cast<std::uint32_t>(token.size()));
    out += token;
  }
  return out;
}

std::string tensorHeader(const PlannedTensor& tensor, ggml_type type) {
  std::string out;
  append<std::int32_t>(&out, static_cast<std::int32_t>(tensor.ne.size()));
  append<std::int32_t>(&out, static_cast<std::int32_t>(tensor.name.size()));
  append<std::int32_t>(&out, static_cast<std::int32_t>(type));
  for (const std::int64_t d : tensor.ne) append<std::int32_t>(&out, static_cast<std::int32_t>(d));
  out += tensor.name;
  return out;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  }
  return out + "]";
}

// Every check of the snapshot's files, then the stream laid out. May throw std::bad_alloc.
bool prepareStream(const std::string& folder, WhisperWeights weights, const SafetensorsFile& file,
                   ModelStream* stream, std::string* error) {
  std::string text;
  WhisperConfig config;
  if (!readFile(folder + "/config.json", &text, error) ||
      !parseWhisperConfig(text, &config, error)) {
    return false;
  }
  std::vector<std::string> tokens;
  if (!readVocabulary(folder, config.vocabulary, &tokens, error)) return false;
  std::vector<PlannedTensor> tensors = planTensors(config);
  for (const PlannedTensor& t : tensors) {
    const SafetensorsTensor* source = file.find(t.source);
    if (source == nullptr) {
      *error = "model.safetensors has no tensor " + t.source;
      return false;
    }
    if (source->shape != t.shape) {
      *error = "tensor " + t.source + " has shape " + shapeText(source->shape) + ", expected " +
               shapeText(t.shape);
      return false;
    }
  }
  // In the file's order, so that the mapping is read front to back.
  std::sort(tensors.begin(), tensors.end(),
            [&file](const PlannedTensor& a, const PlannedTensor& b) {
              return file.find(a.source)->offset < file.find(b.source)->offset;
            });
  stream->addBytes(fileHeader(config, weights, tokens));
  for (const PlannedTensor& t : tensors) {
    StreamTensor st;
    st.source = file.find(t.source);
    st.type = storageType(t.storage, weights);
    st.rowLength = t.ne[0];
    st.rows = 1;
    for (std::size_t i = 1; i < t.ne.size(); ++i) st.rows *= t.ne[i];
    if (st.rowLength % ggml_blck_size(st.type) != 0) {
      *error = "tensor " + t.source + ": rows of " + std::to_string(st.rowLength) +
               " cannot be stored as " + whisperWeightsName(weights);
      return false;
    }
    st.bytes = ggml_row_size(st.type, st.rowLength) * static_cast<std::size_t>(st.rows);
    stream->addBytes(tensorHeader(t, st.type));
    stream->addTensor(st);
  }
  return true;
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kHzPerMel = 200.0 / 3.0;
constexpr double kLogScaleHz = 1000.0;
constexpr double kLogScaleMel = kLogScaleHz / kHzPerMel;

double logStep() { return std::log(6.4) / 27.0; }

double melOf(double hz) {
  if (hz >= kLogScaleHz) return kLogScaleMel + std::log(hz / kLogScaleHz) / logStep();
  return hz / kHzPerMel;
}

double hzOf(double mel) {
  if (mel >= kLogScaleMel) return kLogScaleHz * std::exp(logStep() * (mel - kLogScaleMel));
  return mel * kHzPerMel;
}

}  // namespace

std::string whisperRuntimeFolder() noexcept {
  try {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &library) == 0 ||
        library.dli_fname == nullptr) {
      return {};
    }
    const std::string path = library.dli_fname;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
  } catch (...) {
    return {};
  }
}

bool loadWhisperBackends() noexcept {
  // Set by the first call, on its thread, while any others wait; only read after that.
  static const bool loaded = loadBackendsBesideGgml();
  return loaded;
}

const char* whisperWeightsName(WhisperWeights weights) noexcept { return infoOf(weights).name; }

bool parseWhisperConfig(std::string_view text, WhisperConfig* config, std::string* error) noexcept {
  try {
    json object;
    if (!parseObject(text, "config.json", &object, error)) return false;
    WhisperConfig c;
    std::int32_t width = 0;
    std::int32_t encoderFeedForward = 0;
    std::int32_t decoderFeedForward = 0;
    if (!intField(object, "vocab_size", &c.vocabulary, error) ||
        !intField(object, "max_source_positions", &c.audioPositions, error) ||
        !intField(object, "d_model", &width, error) ||
        !intField(object, "encoder_attention_heads", &c.audioHeads, error) ||
        !intField(object, "encoder_layers", &c.audioLayers, error) ||
        !intField(object, "max_target_positions", &c.textPositions, error) ||
        !intField(object, "decoder_attention_heads", &c.textHeads, error) ||
        !intField(object, "decoder_layers", &c.textLayers, error) ||
        !intField(object, "num_mel_bins", &c.melBands, error) ||
        !intField(object, "encoder_ffn_dim", &encoderFeedForward, error) ||
        !intField(object, "decoder_ffn_dim", &decoderFeedForward, error)) {
      return false;
    }
    c.audioWidth = width;
    c.textWidth = width;
    if (encoderFeedForward != 4 * width || decoderFeedForward != 4 * width) {
      *error = "config.json: the feed-forward width is not 4 * d_model, which whisper.cpp assumes";
      return false;
    }
    if (width % c.audioHeads != 0 || width % c.textHeads != 0) {
      *error = "config.json: d_model is not a multiple of the attention head count";
      return false;
    }
    const auto activation = object.find("activation_function");
    if (activation != object.end() &&
        (!activation->is_string() || activation->get<std::string>() != "gelu")) {
      *error = "config.json: activation_function is not gelu";
      return false;
    }
    const auto scale = object.find("scale_embedding");
    if (scale != object.end() && scale->is_boolean() && scale->get<bool>()) {
      *error = "config.json: scale_embedding is set, which whisper.cpp does not do";
      return false;
    }
    if (c.vocabulary < 51864) {
      *error =
          "config.json: vocab_size " + std::to_string(c.vocabulary) + " is smaller than Whisper's";
      return false;
    }
    *config = c;
    return true;
  } catch (const std::exception& e) {
    *error = std::string("config.json: ") + e.what();
    return false;
  }
}

std::vector<float> slaneyMelFilters(int melBands, int fftSize, int sampleRate) noexcept {
  if (melBands <= 0 || fftSize <= 0 || sampleRate <= 0) return {};
  try {
    const int bins = fftSize / 2 + 1;
    std::vector<float> weights(static_cast<std::size_t>(melBands) * bins, 0.0f);
    const double nyquist = sampleRate / 2.0;
    const double lowest = melOf(0.0);
    const double highest = melOf(nyquist);
    std::vector<double> edges(static_cast<std::size_t>(melBands) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      // The last edge exactly, not as a sum that may round below it.
      const double mel = i + 1 == edges.size()
                             ? highest
                             : lowest + (highest - lowest) * static_cast<double>(i) /
                                            static_cast<double>(edges.size() - 1);
      edges[i] = hzOf(mel);
    }
    for (int m = 0; m < melBands; ++m) {
      const double lowerWidth = edges[m + 1] - edges[m];
      const double upperWidth = edges[m + 2] - edges[m + 1];
      // Slaney's normalisation: each band has the same area.
      const double norm = 2.0 / (edges[m + 2] - edges[m]);
      for (int k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * sampleRate / fftSize;
        const double rising = (hz - edges[m]) / lowerWidth;
        const double falling = (edges[m + 2] - hz) / upperWidth;
        weights[static_cast<std::size_t>(m) * bins + k] =
            static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
      }
    }
    return weights;
  } catch (...) {
    return {};
  }
}

std::optional<std::string> tokenBytes(std::string_view token) noexcept {
  try {
    const ByteAlphabet& alphabet = byteAlphabet();
    std::string bytes;
    std::size_t i = 0;
    while (i < token.size()) {
      const unsigned char lead = static_cast<unsigned char>(token[i]);
      std::uint32_t character = 0;
      if (lead < 0x80) {
        character = lead;
        i += 1;
      } else if ((lead & 0xE0) == 0xC0 && i + 1 < token.size()) {
        // Every character of the table takes one or two bytes; longer sequences are none of it.
        const unsigned char next = static_cast<unsigned char>(token[i + 1]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        character = (static_cast<std::uint32_t>(lead & 0x1F) << 6) | (next & 0x3F);
        if (character < 0x80) return std::nullopt;  // overlong
        i += 2;
      } else {
        return std::nullopt;
      }
      if (character >= ByteAlphabet::kCharacters || alphabet.byteOf[character] < 0) {
        return std::nullopt;
      }
      bytes += static_cast<char>(alphabet.byteOf[character]);
    }
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

WhisperLoad loadHubWhisper(const std::string& snapshotFolder,
                           const WhisperLoadOptions& options) noexcept {
  WhisperLoad result;
  try {
    if (!loadWhisperBackends()) {
      result.error = "no CPU backend of ggml could be loaded from beside libggml";
      return result;
    }
    SafetensorsFile file;
    if (!file.open(snapshotFolder + "/model.safetensors", &result.error)) return result;
    ModelStream stream(file, options.threads);
    if (!prepareStream(snapshotFolder, options.weights, file, &stream, &result.error)) {
      return result;
    }
    whisper_model_loader loader{};
    loader.context = &stream;
    loader.read = streamRead;
    loader.eof = streamAtEnd;
    loader.close = streamClose;
    whisper_context* context = nullptr;
    try {
      context = whisper_init_with_params(&loader, options.context);
    } catch (const std::exception& e) {
      // What whisper.cpp had allocated by then is lost.
      result.error = std::string("whisper.cpp failed to load the model: ") + e.what();
      return result;
    }
    if (context == nullptr) {
      result.error = "whisper.cpp refused the model";
      return result;
    }
    if (!stream.readWhole()) {
      whisper_free(context);
      result.error = stream.failed() ? "out of memory while converting the weights"
                                     : "whisper.cpp read the model to a different length";
      return result;
    }
    result.context = context;
    return result;
  } catch (const std::bad_alloc&) {
    result.error = "out of memory";
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "whisper.cpp failed to load the model";
  }
  return result;
}

}  // namespace harkline
