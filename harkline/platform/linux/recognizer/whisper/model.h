#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_MODEL_H_

#include <functional>
#include <string>
#include <vector>

namespace harkline {

// A Whisper model run by an inference library: one decode of one stretch of audio, of at most
// the model's 30 s window, at a time, with nothing carried from one decode to the next. Decoder
// thread only.
class WhisperModel {
 public:
  struct Decoded {
    enum class Outcome { kText, kStopped, kFailed };
    Outcome outcome = Outcome::kFailed;
    std::string text;  // as the model wrote it: UTF-8, with marks and case
    // The mean natural logarithm of the probability the model gave each word piece it wrote:
    // how sure it was of the text (0 at most).
    double meanLogProb = 0;
  };

  virtual ~WhisperModel() = default;

  // Decodes `samples` (kSampleRate mono, in [-1, 1]) with the encoder's window at least
  // leastWindowSecs long (the model's whole window at most), however short the audio. `stop` is
  // asked often while it runs, on this thread; once it says true the decode ends as soon as it
  // can, with kStopped. kFailed when the library failed; the model may be used again.
  virtual Decoded decode(const std::vector<float>& samples, double leastWindowSecs,
                         const std::function<bool()>& stop) = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_MODEL_H_
