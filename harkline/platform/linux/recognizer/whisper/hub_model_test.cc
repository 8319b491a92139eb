/*
 * Checks the loader declared in hub_model.h against whisper.cpp itself, chiefly with small
 * synthetic models built in memory, written as a snapshot folder and loaded from there. One
 * fixed-seed generator makes every synthetic model, so tests can change a single thing in a copy
 * and know what differs. The pure functions (mel filters, token bytes, config) are tested
 * directly, before the tests that load whole models. Tests that need the hub's own tiny.en look it
 * up in the local cache and are skipped when it is not there. Weight types are judged by the
 * network's logits, since a misplaced or badly converted tensor shows there.
 */
#include "harkline/platform/linux/recognizer/whisper/hub_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"
#include "whisper.h"

namespace harkline {
namespace {

// ThreadSanitizer cannot see inside ggml, which is not built with it, and its checks of every
// copy ggml makes slow a decode a hundredfold: the tests that run the network leave it to the
// other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRunsTheNetworkTooSlowly = true;
#else
constexpr bool kRunsTheNetworkTooSlowly = false;
#endif

using nlohmann::json;

// A file that cannot be opened reads as an empty string. The JSON callers parse without
// exceptions, so a missing file reaches them as a value that is no object.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// loader sees the whole file. Opening it also empties an existing file, which the tests that
// damage a snapshot rely on.
void writeAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/hub-model-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // path_ stays empty when mkdtemp failed, and nothing is removed then.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The snapshot of `repo` in the model hub's cache, as this process's environment finds it.
std::optional<std::string> cachedSnapshot(const std::string& repo) {
  // Keeps an unset variable (nullopt) apart from one that is set but empty (an empty string).
  const Environment env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return hubSnapshot(env, repo, "main");
}

// The repository the real-model tests look for in the cache.
constexpr const char* kTinyEn = "openai/whisper-tiny.en";

// Synthetic models

struct FakeTensor {
  // As the safetensors header names it: "F32", "F16" or "BF16" for usable weights. The header
  // repeats it unchecked, so a test can claim a type the bytes do not have.
  std::string dtype;
  // Outermost dimension first, the reverse of ggml's order.
  std::vector<std::int64_t> shape;
  std::string bytes;
};

// Lays out a safetensors file: eight bytes of header length, the JSON header, then the tensors'
// bytes end to end. The offsets count from the start of the data, not of the file: if the first
// tensor has 256 bytes it gets [0, 256] and the second starts at 256.
std::string safetensorsBytes(const std::map<std::string, FakeTensor>& tensors) {
  json header = json::object();
  std::string data;
  for (const auto& [name, t] : tensors) {
    // The offsets are taken before the tensor's bytes are appended, so data.size() is still where
    // this tensor begins.
    header[name] = {{"dtype", t.dtype},
                    {"shape", t.shape},
                    {"data_offsets", {data.size(), data.size() + t.bytes.size()}}};
    data += t.bytes;
  }
  // An entry that describes no tensor, as real files have it; a loader that took each key for a
  // tensor would stumble here.
  header["__metadata__"] = {{"format", "pt"}};
  std::string text = header.dump();
  // The hub's files pad the header so that the data is aligned.
  while (text.size() % 8 != 0) text += ' ';
  std::string out;
  // The length is little-endian and includes the padding, so it can be written only after the loop
  // above. A 13-byte header is padded to 16, and the first byte is then 16, the other seven 0.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xff);
  return out + text + data;
}

// `values` in `dtype`. They are multiples of 2^-11 of at most 8 significant bits, which F16 and
// BF16 hold exactly: the same model in any of the three types is the same model.
std::string encoded(const std::vector<float>& values, const std::string& dtype) {
  // A dtype other than F32 and F16 is encoded as BF16.
  if (dtype == "F32") {
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
  }
  std::string out(values.size() * 2, '\0');
  if (dtype == "F16") {
    ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(out.data()),
                          static_cast<std::int64_t>(values.size()));
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &values[i], 4);
      // BF16 is the upper half of an F32. The largest weight, 127 * 2^-11, has the bits 0x3D7E0000
      // and becomes 0x3D7E; the lower half dropped here is zero for all these values, so nothing
      // is rounded.
      const std::uint16_t upper = static_cast<std::uint16_t>(bits >> 16);
      std::memcpy(&out[2 * i], &upper, 2);
    }
  }
  return out;
}

// The four files of a snapshot before they are written. Tests edit these members and then call
// writeModel, which does not check that they agree with one another.
struct FakeModel {
  json config;
  std::map<std::string, FakeTensor> tensors;
  json vocab;
  json added;
};

// A Whisper model of width `width` with one encoder and one decoder layer, random weights in
// `dtype`, and the real vocabulary layout of an English-only or a multilingual model (whose
// end-of-text token and everything after it are one id later, and whose id 50256 is empty).
FakeModel fakeModel(const std::string& dtype = "F32", bool multilingual = false,
                    std::int64_t width = 64) {
  const std::int64_t n = width;
  // Added to each id from the end-of-text token on. The size follows from the layout: the last
  // timestamp has id 50363 + 1500 = 51863 in the English-only model, hence 51864 tokens, and 51865
  // in the multilingual one.
  const int shift = multilingual ? 1 : 0;
  const std::int64_t vocabulary = 51864 + shift;
  FakeModel m;
  m.config = {{"model_type", "whisper"},
              {"vocab_size", vocabulary},
              {"d_model", n},
              {"encoder_layers", 1},
              {"decoder_layers", 1},
              {"encoder_attention_heads", 2},
              {"decoder_attention_heads", 2},
              {"encoder_ffn_dim", 4 * n},
              {"decoder_ffn_dim", 4 * n},
              {"max_source_positions", 1500},
              {"max_target_positions", 448},
              {"num_mel_bins", 80},
              {"activation_function", "gelu"},
              {"scale_embedding", false}};
  // The fixed seed makes every call draw the same numbers in the same order, whatever the dtype.
  // That is what lets the F32, F16 and BF16 files hold one model, so the order of the add calls
  // below must not depend on the dtype.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> step(-127, 127);
  auto add = [&](const std::string& name, std::vector<std::int64_t> shape) {
    std::int64_t count = 1;
    for (const std::int64_t d : shape) count *= d;
    std::vector<float> values(static_cast<std::size_t>(count));
    // Weights are k / 2048 with k from -127 to 127, so none exceeds about 0.062 in size.
    for (float& v : values) v = std::ldexp(static_cast<float>(step(rng)), -11);
    m.tensors[name] = {dtype, shape, encoded(values, dtype)};
  };
  add("model.encoder.conv1.weight", {n, 80, 3});
  add("model.encoder.conv1.bias", {n});
  add("model.encoder.conv2.weight", {n, n, 3});
  add("model.encoder.conv2.bias", {n});
  add("model.encoder.embed_positions.weight", {1500, n});
  add("model.encoder.layer_norm.weight", {n});
  add("model.encoder.layer_norm.bias", {n});
  add("model.decoder.embed_positions.weight", {448, n});
  add("model.decoder.embed_tokens.weight", {vocabulary, n});
  add("model.decoder.layer_norm.weight", {n});
  add("model.decoder.layer_norm.bias", {n});
  // Takes the prefix without its final dot, while `rest` below takes it with the dot.
  auto attention = [&](const std::string& p) {
    for (const char* w : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      add(p + "." + w + ".weight", {n, n});
    }
    // No bias for k_proj: Whisper's key projection has none.
    for (const char* b : {"q_proj", "v_proj", "out_proj"}) add(p + "." + b + ".bias", {n});
  };
  auto rest = [&](const std::string& p, const std::vector<std::string>& norms) {
    // PyTorch stores a linear layer's weight as outputs by inputs, so widening 64 to 256 has the
    // shape [256, 64].
    add(p + "fc1.weight", {4 * n, n});
    add(p + "fc1.bias", {4 * n});
    add(p + "fc2.weight", {n, 4 * n});
    add(p + "fc2.bias", {n});
    for (const std::string& norm : norms) {
      add(p + norm + ".weight", {n});
      add(p + norm + ".bias", {n});
    }
  };
  attention("model.encoder.layers.0.self_attn");
  rest("model.encoder.layers.0.", {"self_attn_layer_norm", "final_layer_norm"});
  attention("model.decoder.layers.0.self_attn");
  attention("model.decoder.layers.0.encoder_attn");
  rest("model.decoder.layers.0.",
       {"self_attn_layer_norm", "encoder_attn_layer_norm", "final_layer_norm"});

  // Ids 0..255 are the single bytes in GPT-2's order, the rest made-up merges.
  m.vocab = json::object();
  int id = 0;
  // Two-byte UTF-8, right for code points 0x80 to 0x7FF, which covers the whole table past ASCII.
  // For 0x120 it gives 0xC4 0xA0.
  auto utf8 = [](int c) {
    return std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  };
  // Bytes that print as themselves come first: 94 ids here, then 12 and 82 in the next two loops,
  // which makes 188. 0xAD is left out between them because the soft hyphen does not print.
  for (int c = 33; c <= 126; ++c) m.vocab[std::string(1, static_cast<char>(c))] = id++;
  for (int c = 0xA1; c <= 0xAC; ++c) m.vocab[utf8(c)] = id++;
  for (int c = 0xAE; c <= 0xFF; ++c) m.vocab[utf8(c)] = id++;
  // The 68 bytes that are left (0 to 32, 127 to 160 and 173) are written as the characters from
  // 256 on, in ascending order. The space, byte 32, is character 288 and gets id 188 + 32 = 220,
  // the id the weight type test looks up.
  for (int c = 256; c < 256 + 68; ++c) m.vocab[utf8(c)] = id++;
  // Fills ids 256 to 50255 so that the vocabulary has no hole. The names are plain ASCII, so each
  // token's bytes are its own name.
  for (; id < 50256; ++id) m.vocab["tok" + std::to_string(id)] = id;
  if (multilingual) m.vocab[""] = 50256;
  m.vocab["<|endoftext|>"] = 50256 + shift;
  // These ids, the 99 languages from 50258 and the timestamps from 50363 join without a gap or an
  // overlap: the languages end at 50356, right before translate at 50357.
  m.added = {{"<|startoftranscript|>", 50257 + shift}, {"<|translate|>", 50357 + shift},
             {"<|transcribe|>", 50358 + shift},        {"<|startoflm|>", 50359 + shift},
             {"<|startofprev|>", 50360 + shift},       {"<|nocaptions|>", 50361 + shift},
             {"<|notimestamps|>", 50362 + shift}};
  for (int i = 0; i < 99; ++i) m.added["<|lang" + std::to_string(i) + "|>"] = 50258 + shift + i;
  for (int i = 0; i <= 1500; ++i) {
    char name[32];
    // Timestamps go in steps of 0.02 s, always with two decimals: i = 1 gives <|0.02|> and i =
    // 1500 gives <|30.00|>.
    std::snprintf(name, sizeof name, "<|%.2f|>", i * 0.02);
    m.added[name] = 50363 + shift + i;
  }
  return m;
}

// Creates missing parent folders too, so callers can pass a subfolder of a TempFolder that does
// not exist yet.
void writeModel(const FakeModel& m, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  writeAll(folder / "config.json", m.config.dump());
  writeAll(folder / "model.safetensors", safetensorsBytes(m.tensors));
  writeAll(folder / "vocab.json", m.vocab.dump());
  writeAll(folder / "added_tokens.json", m.added.dump());
}

// Built on first use and shared by the tests, because drawing millions of weights takes time. It
// is const: a test that needs a variation copies it.
const FakeModel& englishModel() {
  static const FakeModel model = fakeModel();
  return model;
}

WhisperLoadOptions loadOptions(WhisperWeights weights, int threads = 1) {
  WhisperLoadOptions options;
  options.weights = weights;
  options.threads = threads;
  // Keeps the tests on the CPU backend, so results do not depend on a graphics card.
  options.context.use_gpu = false;
  return options;
}

using Context = std::unique_ptr<whisper_context, decltype(&whisper_free)>;

// The logits of the first token after the start of a transcript, for a second of a tone: every
// tensor of the model has a hand in them.
std::vector<float> firstLogits(whisper_context* context) {
  std::vector<float> pcm(WHISPER_SAMPLE_RATE);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / WHISPER_SAMPLE_RATE));
  }
  const whisper_token prompt[] = {whisper_token_sot(context)};
  // The order matters: the encoder works on the mel spectrogram the first call leaves in the
  // context, and the decoder on the encoder's output. The decode starts at position 0 with one
  // token, so the logits hold a single row of n_vocab values.
  if (whisper_pcm_to_mel(context, pcm.data(), static_cast<int>(pcm.size()), 2) != 0 ||
      whisper_encode(context, 0, 2) != 0 || whisper_decode(context, prompt, 1, 0, 2) != 0) {
    return {};
  }
  const float* logits = whisper_get_logits(context);
  // The logits belong to the context and the next decode overwrites them, hence the copy.
  return std::vector<float>(logits, logits + whisper_n_vocab(context));
}

// Pearson's correlation: 1 for equal vectors, also when one is scaled by a positive factor or
// shifted. Both must have the same size, which callers assert first. Empty or constant input
// divides zero by zero, and the NaN then fails a greater-than check.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double meanA = 0;
  double meanB = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    meanA += a[i];
    meanB += b[i];
  }
  meanA /= static_cast<double>(a.size());
  meanB /= static_cast<double>(b.size());
  double ab = 0;
  double aa = 0;
  double bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - meanA) * (b[i] - meanB);
    aa += (a[i] - meanA) * (a[i] - meanA);
    bb += (b[i] - meanB) * (b[i] - meanB);
  }
  return ab / std::sqrt(aa * bb);
}

// Mel filters

TEST(HubModelMelFilters, MatchLibrosasBank) {
  const std::vector<float> w = slaneyMelFilters(80, 400, 16000);
  // 400 / 2 + 1 = 201 bins, 16000 / 400 = 40 Hz apart.
  ASSERT_EQ(w.size(), 80u * 201u);
  // librosa.filters.mel(sr=16000, n_fft=400, n_mels=80)[mel, bin]
  struct Case {
    int mel;
    int bin;
    double weight;
  };
  // The cases take in the first and the last band, both zero and non-zero weights, and
  // neighbouring bins, so that a shift by one bin or swapped rows and columns would show. Band 40,
  // bin 43 is element 40 * 201 + 43 = 8083.
  const Case cases[] = {
      {0, 1, 0.02486259490251541},
      {0, 2, 0.0},
      {1, 2, 0.022871771827340126},
      {20, 20, 0.013890394009649754},
      {40, 43, 0.014735565520823002},
      {40, 44, 0.006518189795315266},
      {79, 192, 0.0031647116411477327},
      {79, 193, 0.0031413130927830935},
      {79, 0, 0.0},
  };
  for (const Case& c : cases) {
    // All the expected weights are below 1, so the tolerance is in effect an absolute 1e-6, about
    // what float can be held to here.
    EXPECT_NEAR(w[static_cast<std::size_t>(c.mel) * 201 + c.bin], c.weight,
                1e-6 * std::max(1.0, std::fabs(c.weight)) + 1e-9)
        << "mel " << c.mel << " bin " << c.bin;
  }
}

TEST(HubModelMelFilters, AreNoneForArgumentsThatAreNotPositive) {
  EXPECT_TRUE(slaneyMelFilters(-80, 400, 16000).empty());
  EXPECT_TRUE(slaneyMelFilters(80, 0, 16000).empty());
  EXPECT_TRUE(slaneyMelFilters(80, 400, -1).empty());
}

TEST(HubModelMelFilters, MatchTheBankTheModelsOwnFilesCarry) {
  const std::optional<std::string> snapshot = cachedSnapshot(kTinyEn);
  if (!snapshot) GTEST_SKIP() << kTinyEn << " is not in the model hub's cache";
  // With exceptions off, a missing or malformed file gives a discarded value, which is no object
  // and leads to the skip below.
  const json preprocessor =
      json::parse(readAll(*snapshot + "/preprocessor_config.json"), nullptr, false);
  if (!preprocessor.is_object() || !preprocessor.contains("mel_filters")) {
    GTEST_SKIP() << "its preprocessor_config.json has no mel_filters";
  }
  const json& bank = preprocessor["mel_filters"];
  ASSERT_EQ(bank.size(), 80u);
  const std::vector<float> w = slaneyMelFilters(80, 400, 16000);
  // The largest difference over the whole bank, so one failure sums up all 16080 weights.
  double worst = 0;
  for (std::size_t m = 0; m < 80; ++m) {
    ASSERT_EQ(bank[m].size(), 201u);
    for (std::size_t k = 0; k < 201; ++k) {
      worst = std::max(worst, std::fabs(bank[m][k].get<double>() - w[m * 201 + k]));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

// Token bytes

struct TokenCase {
  const char* name;
  std::string token;
  // nullopt means that the token must be refused, which differs from an empty string, the right
  // answer for an empty token.
  std::optional<std::string> bytes;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class TokenBytes : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenBytes, AreTheBytesEachCharacterStandsFor) {
  EXPECT_EQ(tokenBytes(GetParam().token), GetParam().bytes);
}

// The two overlong cases would both decode to 0x41, the letter A, which is in the table, so a
// decoder that skips the overlong check would accept them. U+0143 is the table's last character
// (256 + 67, for byte 0xAD), which makes U+0144 the first one past it. The zero byte needs the
// counted string constructor, as a literal would end at it. When adding a case, mind that a hex
// escape swallows following hex digits.
INSTANTIATE_TEST_SUITE_P(
    HubModel, TokenBytes,
    ::testing::Values(TokenCase{"printable", "hello", "hello"},
                      TokenCase{"space", "\xC4\xA0the", " the"},                           // Ġ
                      TokenCase{"newline", "\xC4\x8A", "\n"},                              // Ċ
                      TokenCase{"zero", "\xC4\x80", std::string(1, '\0')},                 // Ā
                      TokenCase{"softHyphen", "\xC5\x83", "\xAD"},                         // Ń
                      TokenCase{"delete", "\xC4\xA1", "\x7F"},                             // ġ
                      TokenCase{"latin1", "\xC3\xA9", "\xE9"},                             // é
                      TokenCase{"utf8Bytes", "\xC3\xA2\xC4\xA2\xC4\xBB", "\xE2\x80\x99"},  // âĢĻ
                      TokenCase{"empty", "", ""},
                      TokenCase{"outsideTheTable", "\xE4\xB8\xAD", std::nullopt},  // 中
                      TokenCase{"pastTheTable", "\xC5\x84", std::nullopt},         // ń
                      TokenCase{"notUtf8", "\xFF", std::nullopt},
                      TokenCase{"cutOff", "\xC4", std::nullopt},
                      TokenCase{"badContinuation", "\xC4\x41", std::nullopt},
                      TokenCase{"overlongTwoBytes", "\xC1\x81", std::nullopt},
                      TokenCase{"overlongThreeBytes", "\xE0\x81\x81", std::nullopt},
                      TokenCase{"rawSpace", " ", std::nullopt}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(HubModelTokenBytesOfTheRealVocabulary, CoverEveryByteAndEveryToken) {
  const std::optional<std::string> snapshot = cachedSnapshot(kTinyEn);
  if (!snapshot) GTEST_SKIP() << kTinyEn << " is not in the model hub's cache";
  const json vocab = json::parse(readAll(*snapshot + "/vocab.json"), nullptr, false);
  ASSERT_TRUE(vocab.is_object());
  std::set<unsigned char> singleBytes;
  std::vector<std::string> refused;
  for (const auto& item : vocab.items()) {
    const std::optional<std::string> bytes = tokenBytes(item.key());
    if (!bytes) {
      refused.push_back(item.key());
    } else if (item.value().get<int>() < 256 && bytes->size() == 1) {
      singleBytes.insert(static_cast<unsigned char>((*bytes)[0]));
    }
  }
  EXPECT_EQ(singleBytes.size(), 256u);  // ids 0..255 are the 256 bytes
  // The streamed text is evaluated only when the check fails, and then refused[0] exists.
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first " << refused[0];
}

// config.json

TEST(HubModelConfig, ReadsTheDimensions) {
  WhisperConfig config;
  std::string error;
  ASSERT_TRUE(parseWhisperConfig(englishModel().config.dump(), &config, &error)) << error;
  EXPECT_EQ(config.vocabulary, 51864);
  EXPECT_EQ(config.audioPositions, 1500);
  EXPECT_EQ(config.audioWidth, 64);
  EXPECT_EQ(config.audioHeads, 2);
  EXPECT_EQ(config.audioLayers, 1);
  EXPECT_EQ(config.textPositions, 448);
  EXPECT_EQ(config.textWidth, 64);
  EXPECT_EQ(config.textHeads, 2);
  EXPECT_EQ(config.textLayers, 1);
  EXPECT_EQ(config.melBands, 80);
}

TEST(HubModelConfig, RefusesWhatWhisperCppCannotRun) {
  struct Case {
    const char* field;
    json value;  // null: the field is removed
    const char* message;
  };
  // Each row spoils one field of a valid config. 4.0 is still a float once dumped, so a whole
  // number in float form is refused too. 2^63 is one more than a signed 64-bit integer holds and
  // must not wrap to a negative number. With d_model 64, a feed-forward width of 100 is not 256,
  // and 3 heads leave a remainder of 1.
  const Case cases[] = {
      {"vocab_size", nullptr, "no \"vocab_size\""},
      {"d_model", nullptr, "no \"d_model\""},
      {"num_mel_bins", nullptr, "no \"num_mel_bins\""},
      {"max_target_positions", nullptr, "no \"max_target_positions\""},
      {"decoder_ffn_dim", nullptr, "no \"decoder_ffn_dim\""},
      {"decoder_layers", "4", "not an integer"},
      {"decoder_layers", 4.0, "not an integer"},
      {"encoder_layers", -1, "out of range"},
      {"encoder_layers", 0, "out of range"},
      {"d_model", std::uint64_t{1} << 63, "out of range"},
      {"encoder_ffn_dim", 100, "4 * d_model"},
      {"encoder_attention_heads", 3, "multiple of the attention head"},
      {"activation_function", "relu", "not gelu"},
      {"activation_function", 1, "not gelu"},
      {"scale_embedding", true, "scale_embedding"},
      {"vocab_size", 1000, "smaller than Whisper"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that a spoiled field does not carry over to the next.
    json config = englishModel().config;
    if (c.value.is_null()) {
      config.erase(c.field);
    } else {
      config[c.field] = c.value;
    }
    WhisperConfig parsed;
    std::string error;
    EXPECT_FALSE(parseWhisperConfig(config.dump(), &parsed, &error)) << c.field << " " << c.value;
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.field << " " << c.value << ": " << error;
  }
  WhisperConfig parsed;
  std::string error;
  // Text cut off in the middle, as an interrupted download would leave it.
  EXPECT_FALSE(parseWhisperConfig("{\"d_model\": ", &parsed, &error));
  EXPECT_NE(error.find("not a JSON object"), std::string::npos) << error;
}

// Loading synthetic models

TEST(HubModelBackends, LoadOnceAndRegisterOneCpuDevice) {
  EXPECT_TRUE(loadWhisperBackends());
  // The second call must repeat the first one's answer; the count below shows that it did not
  // register the backend again.
  EXPECT_TRUE(loadWhisperBackends());
  int cpus = 0;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU) ++cpus;
  }
  EXPECT_EQ(cpus, 1);
}

struct WeightsCase {
  const char* name;
  WhisperWeights weights;
  // Compared with whisper_model_ftype, so that the header the loader writes names the type the
  // weights really have.
  int ftype;  // whisper.cpp's number for the weights
};

void PrintTo(const WeightsCase& c, std::ostream* out) { *out << c.name; }

// Given the same synthetic model as F32, F16 and BF16 files, loaded with one, two and three
// threads, then each weight type loads it into the model whisper.cpp describes, the three give
// the very same logits, and those of a quantised type stay close to F16's.
class WeightTypes : public ::testing::TestWithParam<WeightsCase> {
 protected:
  // Runs once for all four weight types, since writing the three models is slow. The folder is a
  // static pointer so that it can be made here and removed in TearDownTestSuite.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    for (const char* dtype : {"F32", "F16", "BF16"})
      writeModel(fakeModel(dtype), folder_->path() / dtype);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // The F16 model's logits, the others' reference.
  static const std::vector<float>& referenceLogits() {
    // Computed on the first call and kept for the later cases. It reads folder_, so it may be
    // called only while the suite is set up. A failed load leaves it empty, and the size check in
    // the test reports that.
    static const std::vector<float> logits = [] {
      WhisperLoad load =
          loadHubWhisper((folder_->path() / "F32").string(), loadOptions(WhisperWeights::kF16));
      std::vector<float> out =
          load.context != nullptr ? firstLogits(load.context) : std::vector<float>();
      whisper_free(load.context);
      return out;
    }();
    return logits;
  }

  static TempFolder* folder_;
};

TempFolder* WeightTypes::folder_ = nullptr;

TEST_P(WeightTypes, GiveTheModelWhisperCppDescribesWithTheSameLogitsFromEverySource) {
  if (kRunsTheNetworkTooSlowly) GTEST_SKIP() << "ThreadSanitizer";
  const WeightsCase& c = GetParam();
  const char* const sources[] = {"F32", "F16", "BF16"};
  // All three held at once: a model loaded into memory another has just left could hide bytes
  // the load never wrote.
  std::vector<Context> contexts;
  // Source type and thread count change together: F32 with one thread, F16 with two, BF16 with
  // three. Equal logits therefore show that neither the file's type nor the division of the work
  // changes the weights.
  for (int i = 0; i < 3; ++i) {
    WhisperLoad load =
        loadHubWhisper((folder_->path() / sources[i]).string(), loadOptions(c.weights, i + 1));
    // Ownership is taken before the assertion, which returns from the test on failure, so that
    // contexts loaded so far are freed.
    contexts.emplace_back(load.context, whisper_free);
    ASSERT_NE(load.context, nullptr) << sources[i] << ": " << load.error;
    EXPECT_EQ(load.error, "") << sources[i];
  }
  std::vector<float> logitsOfF32;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sources[i]);
    whisper_context* context = contexts[i].get();
    EXPECT_EQ(whisper_model_n_vocab(context), 51864);
    EXPECT_EQ(whisper_model_n_audio_ctx(context), 1500);
    EXPECT_EQ(whisper_model_n_audio_state(context), 64);
    EXPECT_EQ(whisper_model_n_audio_head(context), 2);
    EXPECT_EQ(whisper_model_n_audio_layer(context), 1);
    EXPECT_EQ(whisper_model_n_text_ctx(context), 448);
    EXPECT_EQ(whisper_model_n_text_layer(context), 1);
    EXPECT_EQ(whisper_model_n_mels(context), 80);
    EXPECT_EQ(whisper_model_ftype(context), c.ftype);
    EXPECT_FALSE(whisper_is_multilingual(context));
    EXPECT_EQ(whisper_token_eot(context), 50256);
    EXPECT_EQ(whisper_token_sot(context), 50257);
    EXPECT_EQ(whisper_token_not(context), 50362);
    EXPECT_EQ(whisper_token_beg(context), 50363);
    // Ids 0 and 220 are the exclamation mark and the space of the byte table. The space is stored
    // as U+0120 in vocab.json, so it shows that the token was turned into bytes.
    EXPECT_STREQ(whisper_token_to_str(context, 0), "!");
    EXPECT_STREQ(whisper_token_to_str(context, 220), " ");
    EXPECT_STREQ(whisper_token_to_str(context, 1000), "tok1000");

    const std::vector<float> logits = firstLogits(context);
    ASSERT_EQ(logits.size(), 51864u);
    if (logitsOfF32.empty()) {
      logitsOfF32 = logits;
    } else {
      // Exact equality of floats is meant: the same stored weights, run with the same number of
      // threads, must give the same bits.
      EXPECT_EQ(logits, logitsOfF32);
    }
    ASSERT_EQ(referenceLogits().size(), logits.size());
    // Quantising rounds the weights, so only closeness is asked here. F16's own case passes
    // through the same check.
    EXPECT_GT(correlation(logits, referenceLogits()), 0.99);

    // A complete run on top of the single decode above. The weights are random and the text means
    // nothing, so only the return code is checked.
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.max_tokens = 4;
    params.no_timestamps = true;
    params.single_segment = true;
    // Zero turns off the repeated decoding at higher temperatures that whisper.cpp falls back on
    // after a poor result, and random weights give poor results.
    params.temperature_inc = 0.0f;
    // The encoder has 1500 positions for 30 s, 50 a second, so 64 cover 1.28 s, enough for the
    // second of silence and much faster.
    params.audio_ctx = 64;
    std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0f);
    EXPECT_EQ(whisper_full(context, params, silence.data(), static_cast<int>(silence.size())), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HubModel, WeightTypes,
    ::testing::Values(WeightsCase{"f16", WhisperWeights::kF16, GGML_FTYPE_MOSTLY_F16},
                      WeightsCase{"q8_0", WhisperWeights::kQ8_0, GGML_FTYPE_MOSTLY_Q8_0},
                      WeightsCase{"q5_0", WhisperWeights::kQ5_0, GGML_FTYPE_MOSTLY_Q5_0},
                      WeightsCase{"q5_1", WhisperWeights::kQ5_1, GGML_FTYPE_MOSTLY_Q5_1}),
    [](const ::testing::TestParamInfo<WeightsCase>& info) { return std::string(info.param.name); });

TEST(HubModelLoad, NamesEachWeightType) {
  EXPECT_STREQ(whisperWeightsName(WhisperWeights::kF16), "f16");
  EXPECT_STREQ(whisperWeightsName(WhisperWeights::kQ8_0), "q8_0");
  EXPECT_STREQ(whisperWeightsName(WhisperWeights::kQ5_0), "q5_0");
  EXPECT_STREQ(whisperWeightsName(WhisperWeights::kQ5_1), "q5_1");
}

TEST(HubModelLoad, PutsAMultilingualModelsTokensWhereWhisperCppHasThem) {
  TempFolder folder;
  writeModel(fakeModel("F32", /*multilingual=*/true), folder.path());
  WhisperLoad load = loadHubWhisper(folder.path().string(), loadOptions(WhisperWeights::kQ8_0));
  ASSERT_NE(load.context, nullptr) << load.error;
  EXPECT_TRUE(whisper_is_multilingual(load.context));
  EXPECT_EQ(whisper_model_n_vocab(load.context), 51865);
  // From the end-of-text token on, each id is one higher than in the English-only model, while
  // 50255 below keeps its place.
  EXPECT_EQ(whisper_token_eot(load.context), 50257);
  EXPECT_EQ(whisper_token_sot(load.context), 50258);
  EXPECT_EQ(whisper_token_translate(load.context), 50358);
  EXPECT_EQ(whisper_token_not(load.context), 50363);
  EXPECT_EQ(whisper_token_beg(load.context), 50364);
  EXPECT_STREQ(whisper_token_to_str(load.context, 50256), "");
  EXPECT_STREQ(whisper_token_to_str(load.context, 50255), "tok50255");
  whisper_free(load.context);
}

// Given a snapshot with one thing wrong, then the load fails with a reason that names it, and
// whisper.cpp has not been asked to load anything.
TEST(HubModelLoad, RefusesABrokenSnapshotAndSaysWhy) {
  struct Case {
    const char* name;
    // Edits the model in memory before it is written; `after` edits the folder once the files are
    // there. Either may be null, which makes an empty function that is not called.
    std::function<void(FakeModel&)> change;
    std::function<void(const std::filesystem::path&)> after;
    const char* message;
  };
  // Some rows break two things and so fix which reason is given. Moving tok777 to id 776 also
  // leaves 777 without a token, yet the duplicate is named. A vocab_size of 51865 also disagrees
  // with the embedding's 51864 rows, yet the vocabulary's layout is named.
  const Case cases[] = {
      {"truncated weights", nullptr,
       [](const std::filesystem::path& folder) {
         // Two thirds of the file keep the header whole, since the data is by far the larger part,
         // so the header parses and its offsets point past the end.
         const std::string bytes = readAll(folder / "model.safetensors");
         writeAll(folder / "model.safetensors", bytes.substr(0, bytes.size() * 2 / 3));
       },
       "truncated"},
      {"integer weights",
       [](FakeModel& m) {
         FakeTensor& t = m.tensors["model.encoder.conv1.bias"];
         // I32 has four bytes per element like F32, so shape and offsets still agree and only the
         // type is wrong.
         t.dtype = "I32";
       },
       nullptr, "unsupported dtype"},
      {"config without d_model", [](FakeModel& m) { m.config.erase("d_model"); }, nullptr,
       "no \"d_model\""},
      {"wrong shape",
       [](FakeModel& m) {
         // 64 * 256 elements either way, so a check of the byte count alone would miss the swap.
         m.tensors["model.encoder.layers.0.fc1.weight"].shape = {64, 256};
       },
       nullptr, "has shape [64, 256], expected [256, 64]"},
      {"missing tensor",
       [](FakeModel& m) { m.tensors.erase("model.decoder.layers.0.encoder_attn.v_proj.bias"); },
       nullptr, "no tensor model.decoder.layers.0.encoder_attn.v_proj.bias"},
      {"layers beyond the file", [](FakeModel& m) { m.config["decoder_layers"] = 2; }, nullptr,
       "no tensor model.decoder.layers.1."},
      {"special token moved", [](FakeModel& m) { m.added["<|notimestamps|>"] = 50300; }, nullptr,
       "<|notimestamps|> is not at id 50362"},
      {"special token missing", [](FakeModel& m) { m.added.erase("<|30.00|>"); }, nullptr,
       "<|30.00|> is not at id 51863"},
      {"hole in the vocabulary", [](FakeModel& m) { m.vocab.erase("tok777"); }, nullptr,
       "no token with id 777"},
      {"id twice", [](FakeModel& m) { m.vocab["tok777"] = 776; }, nullptr, "id 776 appears twice"},
      {"id past the vocabulary", [](FakeModel& m) { m.vocab["extra"] = 60000; }, nullptr,
       "id 60000 is outside"},
      {"token outside the alphabet",
       [](FakeModel& m) {
         // The old name goes first, or id 777 would appear twice and that would be the reason
         // given. The new name has a raw space, which stands for no byte.
         m.vocab.erase("tok777");
         m.vocab["tok 777"] = 777;
       },
       nullptr, "token 777 is not in the byte alphabet"},
      {"multilingual size, English layout", [](FakeModel& m) { m.config["vocab_size"] = 51865; },
       nullptr, "<|endoftext|> is not at id 50257"},
      {"no vocab.json", nullptr,
       [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "vocab.json"); },
       "vocab.json"},
      {"broken added_tokens.json", nullptr,
       [](const std::filesystem::path& folder) { writeAll(folder / "added_tokens.json", "[1,2"); },
       "added_tokens.json is not a JSON object"},
      {"no config.json", nullptr,
       [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "config.json"); },
       "config.json"},
  };
  TempFolder root;
  int index = 0;
  for (const Case& c : cases) {
    FakeModel m = englishModel();
    if (c.change) c.change(m);
    // A folder for each case, so no file of an earlier case can stand in for one that this case
    // removes.
    const std::filesystem::path folder = root.path() / std::to_string(index++);
    writeModel(m, folder);
    if (c.after) c.after(folder);
    WhisperLoad load = loadHubWhisper(folder.string(), loadOptions(WhisperWeights::kQ8_0));
    EXPECT_EQ(load.context, nullptr) << c.name;
    EXPECT_NE(load.error.find(c.message), std::string::npos) << c.name << ": " << load.error;
    // Matters when a load succeeds against expectation: EXPECT_EQ does not end the test, and the
    // context is the caller's to free.
    whisper_free(load.context);
  }
}

TEST(HubModelLoad, RefusesRowsAQuantisedTypeCannotHold) {
  // Rows of 48 are no whole number of 32-element blocks of q8_0, q5_0 and q5_1; ggml would
  // abort on them.
  TempFolder folder;
  // 48 is one block of 32 and half of another. The two heads still divide it, so the block size is
  // the only obstacle.
  writeModel(fakeModel("F32", false, 48), folder.path());
  for (const WhisperWeights weights :
       {WhisperWeights::kQ8_0, WhisperWeights::kQ5_0, WhisperWeights::kQ5_1}) {
    WhisperLoad load = loadHubWhisper(folder.path().string(), loadOptions(weights));
    EXPECT_EQ(load.context, nullptr) << whisperWeightsName(weights);
    EXPECT_NE(load.error.find(std::string("cannot be stored as ") + whisperWeightsName(weights)),
              std::string::npos)
        << load.error;
    whisper_free(load.context);
  }
  // The same folder loads as F16, which has no blocks, so the refusals above were due to the
  // weight type and not to the model.
  WhisperLoad load = loadHubWhisper(folder.path().string(), loadOptions(WhisperWeights::kF16));
  EXPECT_NE(load.context, nullptr) << load.error;
  whisper_free(load.context);
}

TEST(HubModelLoad, RefusesAFolderWithoutAModel) {
  TempFolder folder;
  WhisperLoad load =
      loadHubWhisper((folder.path() / "nothing").string(), loadOptions(WhisperWeights::kF16));
  EXPECT_EQ(load.context, nullptr);
  // With the whole folder absent, the weights file is the one the reason names.
  EXPECT_NE(load.error.find("model.safetensors"), std::string::npos) << load.error;
}

// Standard error, read back once a piece of the test is done.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(std::tmpfile()) {
    // Sends out what was buffered before the switch, which would otherwise land in the captured
    // text.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (file_ != nullptr) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }

  std::string text() {
    restore();
    // Not empty on purpose: a test that expects silence must fail when nothing could be captured.
    if (file_ == nullptr) return "(no capture)";
    std::string out;
    // The redirected descriptor shares its position with file_, so after the writes it stands at
    // the end.
    std::rewind(file_);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, got);
    return out;
  }

 private:
  void restore() {
    // A second call does nothing, so the destructor may follow text().
    if (saved_ < 0) return;
    // Has to come before the switch back, so that text still buffered goes to the file.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_ = -1;
};

TEST(HubModelLoad, WritesNothingOnStandardError) {
  TempFolder folder;
  writeModel(englishModel(), folder.path() / "good");
  FakeModel broken = englishModel();
  broken.tensors.erase("model.decoder.layer_norm.bias");
  writeModel(broken, folder.path() / "broken");
  // Starts only after the models are written, so that only the two loads are captured: one that
  // succeeds and one that is refused for a missing tensor.
  StandardErrorCapture capture;
  WhisperLoad good =
      loadHubWhisper((folder.path() / "good").string(), loadOptions(WhisperWeights::kQ5_0));
  WhisperLoad bad =
      loadHubWhisper((folder.path() / "broken").string(), loadOptions(WhisperWeights::kQ5_0));
  // Ends the capture before the checks, so that their own messages reach the real standard error.
  const std::string written = capture.text();
  EXPECT_NE(good.context, nullptr) << good.error;
  EXPECT_EQ(bad.context, nullptr);
  EXPECT_EQ(written, "");
  whisper_free(good.context);
}

// A real model

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added space closes the last word, which would otherwise be lost when the text ends in a
  // letter.
  for (const char c : text + " ") {
    // The cast is needed because isalnum and tolower are undefined for negative values, which
    // plain char gives for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// The least number of words to insert, delete or replace to turn one list into the other, with
// only two rows of the table kept. For "a sunny day" against "sunny days" the rows are 0 1 2, 1 1
// 2, 2 1 2 and 3 2 2, so the answer is 2: one word missing and one replaced.
std::size_t wordEdits(const std::vector<std::string>& reference,
                      const std::vector<std::string>& hypothesis) {
  std::vector<std::size_t> previous(hypothesis.size() + 1);
  // The row for no reference words: j words heard cost j insertions. With an empty reference this
  // is already the result.
  for (std::size_t j = 0; j <= hypothesis.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::vector<std::size_t> current(hypothesis.size() + 1);
    current[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      // In order: a reference word left out, an extra word heard, and a match or a replacement.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (reference[i - 1] != hypothesis[j - 1] ? 1 : 0)});
    }
    previous = current;
  }
  return previous.back();
}

// `text` spoken by espeak-ng, its peaks at -3 dBFS, at the model's rate, the same on every run (no
// dither); empty when the synthesiser or sox is missing.
std::vector<float> spoken(const std::string& text) {
  const std::string command =
      "espeak-ng -v en-us --stdout '" + text + "' 2>/dev/null | sox -D -t wav - -t raw -r " +
      std::to_string(WHISPER_SAMPLE_RATE) + " -c 1 -b 16 -e signed - gain -n -3 2>/dev/null";
  std::vector<float> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  std::int16_t buffer[4096];
  std::size_t got;
  // Counts whole samples, not bytes. Dividing by 32768 maps them to the range from -1 up to just
  // below 1: 16384 becomes 0.5.
  while ((got = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0) {
    for (std::size_t i = 0; i < got; ++i) samples.push_back(buffer[i] / 32768.0f);
  }
  // The status tells of a failure only after the output has been read, so whatever was read is
  // dropped then and the caller skips the test.
  if (pclose(pipe) != 0) samples.clear();
  return samples;
}

// Given the hub's own tiny.en, then its words of a spoken sentence are nearly all right: a loader
// that garbles a weight, the filters or the vocabulary gets nearly all of them wrong.
TEST(HubModelRealModel, TinyEnTranscribesASpokenSentence) {
  if (kRunsTheNetworkTooSlowly) GTEST_SKIP() << "ThreadSanitizer";
  const std::optional<std::string> snapshot = cachedSnapshot(kTinyEn);
  if (!snapshot) GTEST_SKIP() << kTinyEn << " is not in the model hub's cache";
  const std::string sentence =
      "It is a sunny day and the children are playing in the park near our house.";
  const std::vector<float> audio = spoken(sentence);
  if (audio.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
  WhisperLoad load = loadHubWhisper(*snapshot, loadOptions(WhisperWeights::kQ8_0, 2));
  ASSERT_NE(load.context, nullptr) << load.error;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 2;
  params.language = "en";
  params.no_timestamps = true;
  params.single_segment = true;
  // One decode at temperature zero, so that the result does not depend on sampling.
  params.temperature_inc = 0.0f;
  ASSERT_EQ(whisper_full(load.context, params, audio.data(), static_cast<int>(audio.size())), 0);
  std::string text;
  for (int s = 0; s < whisper_full_n_segments(load.context); ++s) {
    // The segment's text belongs to the context, so it is copied into a string of the test's own
    // before whisper_free.
    text += whisper_full_get_segment_text(load.context, s);
  }
  whisper_free(load.context);
  // The sentence has 16 words, so the limit of 3 edits below allows for a few slips but not for
  // garbled text.
  const std::vector<std::string> reference = words(sentence);
  // It gets every word here; a few slips are left to other CPUs' rounding.
  EXPECT_LE(wordEdits(reference, words(text)), 3u) << text;
}

}  // namespace
}  // namespace harkline
