#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPERCPP_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPERCPP_MODEL_H_

#include <memory>

#include "harkline/platform/linux/recognizer/whisper/model.h"

struct whisper_context;

namespace harkline {

// A model run by whisper.cpp, decoding as live captions want: English, greedy, one segment
// without timestamps, nothing carried from one decode to the next, no second try at another
// temperature (each decode takes one pass); the encoder's window only as long as the audio and
// 2 s more (cut to the audio alone, the decoder repeated itself until its limit in up to 18 of
// 107 held-out utterances), or as long as the caller asks, and at most 8 word pieces plus 6 a
// second of audio.
//
// Decoder thread only, one decode at a time; `threads` inference threads of its own.
class WhisperCppModel : public WhisperModel {
 public:
  // Takes `context` (from loadHubWhisper) and decodes on the state it was made with; nullptr
  // when `context` is.
  static std::unique_ptr<WhisperCppModel> make(whisper_context* context, int threads);

  ~WhisperCppModel() override;
  WhisperCppModel(const WhisperCppModel&) = delete;
  WhisperCppModel& operator=(const WhisperCppModel&) = delete;

  Decoded decode(const std::vector<float>& samples, double leastWindowSecs,
                 const std::function<bool()>& stop) override;

 private:
  WhisperCppModel(whisper_context* context, int threads) : context_(context), threads_(threads) {}

  whisper_context* const context_;
  const int threads_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_WHISPERCPP_MODEL_H_
