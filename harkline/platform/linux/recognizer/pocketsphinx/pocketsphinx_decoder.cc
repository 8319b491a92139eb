#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace harkline {
namespace {

constexpr const char* kNarrowSearch = "narrow";
// Frames taken from a copied front end per call.
constexpr int32 kChunkFrames = 64;

// Decoder initialisation is not safe to run concurrently.
std::mutex& initMutex() {
  static std::mutex mutex;
  return mutex;
}

cmn_t* normalisation(ps_decoder_t* ps) {
  feat_t* feat = ps_get_feat(ps);
  return feat != nullptr ? feat->cmn_struct : nullptr;
}

// The name of the search the decoder was made with. Not ps_get_search(): it leaks the iterator
// it makes.
std::string ownSearch(ps_decoder_t* ps) {
  std::string name;
  for (ps_search_iter_t* at = ps_search_iter(ps); at != nullptr; at = ps_search_iter_next(at)) {
    const char* value = ps_search_iter_val(at);
    if (name.empty() && value != nullptr && std::string(value) != kNarrowSearch) name = value;
  }
  return name;
}

class Features : public SphinxFeatures {
 public:
  Features(fe_t* fe, double frameRate) : fe_(fe), frameRate_(frameRate) {
    width_ = static_cast<std::size_t>(fe_get_output_size(fe_));
    cells_.resize(kChunkFrames * width_);
    rows_.resize(kChunkFrames);
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = cells_.data() + i * width_;
  }
  ~Features() override { fe_free(fe_); }
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;

  std::size_t width() const override { return width_; }
  double frameRate() const override { return frameRate_; }

  bool push(const std::vector<std::int16_t>& samples, std::vector<float>& frames) override {
    const int16* data = samples.data();
    std::size_t left = samples.size();
    for (;;) {
      int32 count = kChunkFrames;
      const std::size_t before = left;
      if (fe_process_frames(fe_, &data, &left, rows_.data(), &count, nullptr) < 0) return false;
      for (int32 i = 0; i < count; ++i) frames.insert(frames.end(), rows_[i], rows_[i] + width_);
      if (count == 0 && (left == 0 || left == before)) return true;
    }
  }

  bool restart() override {
    int32 frames = 0;
    return fe_end_utt(fe_, rows_[0], &frames) >= 0 && fe_start_utt(fe_) >= 0;
  }

 private:
  fe_t* const fe_;
  const double frameRate_;
  std::size_t width_ = 0;
  std::vector<mfcc_t> cells_;
  std::vector<mfcc_t*> rows_;
};

class Pocketsphinx : public SphinxDecoder {
 public:
  explicit Pocketsphinx(ps_decoder_t* ps)
      : ps_(ps), own_(ownSearch(ps)), hasNarrow_(ps_get_lm(ps, kNarrowSearch) != nullptr) {}
  ~Pocketsphinx() override { ps_free(ps_); }
  Pocketsphinx(const Pocketsphinx&) = delete;
  Pocketsphinx& operator=(const Pocketsphinx&) = delete;

  bool hasNarrowSearch() const override { return hasNarrow_; }
  bool selectSearch(bool narrow) override {
    return ps_set_search(ps_, narrow ? kNarrowSearch : own_.c_str()) >= 0;
  }
  bool startUtterance() override { return ps_start_utt(ps_) >= 0; }
  bool process(const std::int16_t* samples, std::size_t count) override {
    if (ps_process_raw(ps_, samples, count, FALSE, FALSE) >= 0) return true;
    ps_end_utt(ps_);
    return false;
  }
  bool endUtterance() override { return ps_end_utt(ps_) >= 0; }
  std::string hypothesis() override {
    const char* hyp = ps_get_hyp(ps_, nullptr);
    return hyp != nullptr ? std::string(hyp) : std::string();
  }
  bool inSpeech() override { return ps_get_in_speech(ps_) != 0; }

  std::unique_ptr<SphinxFeatures> copyFrontEnd() override {
    if (normalisation(ps_) == nullptr) return nullptr;
    cmd_ln_t* config = ps_get_config(ps_);
    fe_t* fe = fe_init_auto_r(config);
    if (fe == nullptr) return nullptr;
    if (fe_start_utt(fe) < 0) {
      fe_free(fe);
      return nullptr;
    }
    return std::make_unique<Features>(fe, static_cast<double>(cmd_ln_int32_r(config, "-frate")));
  }

  void setNormalisation(const std::vector<double>& means, std::size_t frames) override {
    cmn_t* cmn = normalisation(ps_);
    if (cmn == nullptr) return;
    const std::size_t width = std::min(means.size(), static_cast<std::size_t>(cmn->veclen));
    for (std::size_t j = 0; j < width; ++j) {
      cmn->cmn_mean[j] = static_cast<mfcc_t>(means[j]);
      cmn->sum[j] = static_cast<mfcc_t>(means[j] * static_cast<double>(frames));
    }
    cmn->nframe = static_cast<int32>(frames);
  }

 private:
  ps_decoder_t* const ps_;
  const std::string own_;
  const bool hasNarrow_;
};

// The loaded decoder, its normalisation started where the options say.
std::unique_ptr<SphinxDecoder> started(ps_decoder_t* ps, const SphinxOptions& options) {
  auto decoder = std::make_unique<Pocketsphinx>(ps);
  if (!options.startMeans.empty()) {
    decoder->setNormalisation(options.startMeans, static_cast<std::size_t>(options.startFrames));
  }
  return decoder;
}

}  // namespace

std::unique_ptr<SphinxDecoder> loadPocketsphinxDecoder(const SphinxOptions& options) {
  const std::string dir = options.modelDir.empty() ? HARKLINE_SPHINX_MODEL_DIR : options.modelDir;
  std::vector<std::string> args = {
      "-hmm",      dir + "/en-us/en-us",
      "-lm",       dir + "/en-us/en-us.lm.bin",
      "-dict",     dir + "/en-us/cmudict-en-us.dict",
      "-samprate", std::to_string(kSampleRate),
  };
  for (const DecoderSetting& setting : options.decoder) {
    args.push_back(setting.flag);
    args.push_back(setting.value);
  }
  args.insert(args.end(), options.decoderArgs.begin(), options.decoderArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  std::lock_guard<std::mutex> lock(initMutex());
  err_set_logfp(nullptr);  // its log would land on stderr, which stream mode keeps silent
  cmd_ln_t* config =
      cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
  if (config == nullptr) return nullptr;
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (ps == nullptr) return nullptr;
  if (!options.catchUp.narrowWhenBehind) return started(ps, options);
  // A search reads its settings from the decoder's configuration when it is made; the narrow one
  // shares the model, the dictionary and the language model with the decoder's own (about 45 MB
  // more). Making a search also sets whether the shared feature buffer keeps the whole utterance
  // for the flat pass: so the narrow search keeps that pass, or the decoder's own search could no
  // longer finish a segment longer than the buffer. A setting's type follows its own value.
  cmd_ln_t* shared = ps_get_config(ps);
  auto apply = [shared](const DecoderSetting& setting, const std::string& value) {
    const std::string& typed = setting.value;
    if (typed == "yes" || typed == "no") {
      cmd_ln_set_boolean_r(shared, setting.flag.c_str(), value == "yes");
    } else if (typed.find_first_of(".e") != std::string::npos) {
      cmd_ln_set_float_r(shared, setting.flag.c_str(), std::strtod(value.c_str(), nullptr));
    } else {
      cmd_ln_set_int_r(shared, setting.flag.c_str(), std::strtol(value.c_str(), nullptr, 10));
    }
  };
  const std::string own = ownSearch(ps);
  ngram_model_t* lm = ps_get_lm(ps, own.c_str());
  for (const DecoderSetting& setting : options.decoder) {
    if (!setting.narrow.empty()) apply(setting, setting.narrow);
  }
  bool made = ps_set_lm(ps, kNarrowSearch, lm) >= 0;
  // The configuration is shared: the own search's values go back for later searches.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    for (const DecoderSetting& setting : options.decoder) {
      if (!setting.narrow.empty() && args[i] == setting.flag) apply(setting, args[i + 1]);
    }
  }
  made = made && ps_set_search(ps, own.c_str()) >= 0;
  if (!made) {
    ps_free(ps);
    return nullptr;
  }
  return started(ps, options);
}

}  // namespace harkline
