/*
 * Runs one whisper.cpp pass over a buffer of samples and returns its text with a mean log
 * probability. The model owns the context from make until its destructor frees it. Each decode
 * sizes the encoder window and token limit from the audio's length, then reads the segments back
 * out of that same context, so a second decode must not start before the first returns.
 */
#include "harkline/platform/linux/recognizer/whisper/whispercpp_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "harkline/platform/linux/recognizer/samples.h"
#include "whisper.h"

namespace harkline {
namespace {

// The encoder's window counts 50 frames a second, 1500 in all, in steps of 64 frames.
constexpr int kFramesPerSec = 50;
constexpr int kFrameStep = 64;
constexpr double kWindowPadSecs = 2.0;
constexpr int kFewestTokens = 8;
constexpr double kTokensPerSec = 6.0;

struct Stopping {
  const std::function<bool()>* stop;
  bool asked = false;
};

bool abortAsked(void* data) {
  auto* stopping = static_cast<Stopping*>(data);
  // Once stop has said yes it is not called again, so the answer holds and decode can still see it
  // after whisper_full returns.
  if (!stopping->asked && (*stopping->stop)()) stopping->asked = true;
  return stopping->asked;
}

}  // namespace

std::unique_ptr<WhisperCppModel> WhisperCppModel::make(whisper_context* context, int threads) {
  if (context == nullptr) return nullptr;
  return std::unique_ptr<WhisperCppModel>(new WhisperCppModel(context, std::max(1, threads)));
}

WhisperCppModel::~WhisperCppModel() { whisper_free(context_); }

WhisperModel::Decoded WhisperCppModel::decode(const std::vector<float>& samples,
                                              double leastWindowSecs,
                                              const std::function<bool()>& stop) {
  const double secs = static_cast<double>(samples.size()) / kSampleRate;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads_;
  params.language = "en";
  params.detect_language = false;
  params.translate = false;
  params.no_context = true;
  params.single_segment = true;
  params.no_timestamps = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = 0;
  params.temperature_inc = 0;
  const double window = std::max(leastWindowSecs, secs + kWindowPadSecs);
  const int frames = static_cast<int>(std::ceil(window * kFramesPerSec));
  // Rounds up to a whole step, then caps at the model's own window: 3 s of audio gives 5 s, 250
  // frames, so 256; 30 s gives 1600, cut to 1500.
  params.audio_ctx =
      std::min(whisper_n_audio_ctx(context_), (frames + kFrameStep - 1) / kFrameStep * kFrameStep);
  params.max_tokens = kFewestTokens + static_cast<int>(std::ceil(kTokensPerSec * secs));
  Stopping stopping{&stop};
  params.abort_callback = abortAsked;
  params.abort_callback_user_data = &stopping;

  Decoded out;
  int result = -1;
  try {
    result = whisper_full(context_, params, samples.data(), static_cast<int>(samples.size()));
  } catch (const std::exception&) {
    result = -1;
  }
  // Tested before the result, because an aborted run also returns nonzero and would otherwise pass
  // for a failure.
  if (stopping.asked) {
    out.outcome = Decoded::Outcome::kStopped;
    return out;
  }
  if (result != 0) return out;
  out.outcome = Decoded::Outcome::kText;
  const whisper_token lastText = whisper_token_eot(context_);
  double logSum = 0;
  int pieces = 0;
  for (int segment = 0; segment < whisper_full_n_segments(context_); ++segment) {
    out.text += whisper_full_get_segment_text(context_, segment);
    for (int token = 0; token < whisper_full_n_tokens(context_, segment); ++token) {
      // Ids from end-of-text upwards are special tokens, not words, so they stay out of the mean.
      if (whisper_full_get_token_id(context_, segment, token) >= lastText) continue;
      const float p = whisper_full_get_token_p(context_, segment, token);
      // The floor keeps the logarithm finite: a probability of 0 adds about -20.7.
      logSum += std::log(std::max(p, 1e-9f));
      ++pieces;
    }
  }
  // Probabilities 0.5 and 1 give about -0.35; 0 can also mean that no text pieces came.
  out.meanLogProb = pieces > 0 ? logSum / pieces : 0;
  return out;
}

}  // namespace harkline
