#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_VOICE_MODEL_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_VOICE_MODEL_H_

#include <vector>

#include "harkline/platform/linux/recognizer/voice_model.h"

namespace harkline {

// A voice model that hears what its script says: each span of the task's audio (seconds from its
// start) scores its probability, and every other window scores `otherwise`. Counts what it was
// asked, for tests of the speech detector.
class ScriptedVoiceModel : public VoiceModel {
 public:
  struct Span {
    double fromSecs;
    double toSecs;
    float probability;  // negative: the model fails there
  };

  explicit ScriptedVoiceModel(std::vector<Span> script, float otherwise = 0.05f)
      : script_(std::move(script)), otherwise_(otherwise) {}

  void reset() override {
    ++resets;
    windows = 0;
  }

  float hear(const Window&) override {
    const double secs = static_cast<double>(windows++) * kWindow / kSampleRate;
    for (const Span& span : script_) {
      if (secs >= span.fromSecs && secs < span.toSecs) return span.probability;
    }
    return otherwise_;
  }

  int resets = 0;
  int windows = 0;  // heard since the last reset

 private:
  std::vector<Span> script_;
  float otherwise_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_TESTING_SCRIPTED_VOICE_MODEL_H_
