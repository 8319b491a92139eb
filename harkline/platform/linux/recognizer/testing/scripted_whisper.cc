/*
 * Fakes a speech model's decode in tests: it records the request, spends scripted time on the
 * clock while polling `stop`, then derives words from loudness. A stop or a failure returns before
 * any text is made, and each path adds one entry to outcomes, so the record lists stay in step
 * from decode to decode.
 */
#include "harkline/platform/linux/recognizer/testing/scripted_whisper.h"

#include <algorithm>
#include <cmath>

#include "harkline/platform/linux/recognizer/samples.h"

namespace harkline::scripted {

WhisperModel::Decoded ScriptedWhisper::decode(const std::vector<float>& samples,
                                              double leastWindowSecs,
                                              const std::function<bool()>& stop) {
  const double secs = static_cast<double>(samples.size()) / kSampleRate;
  decodedSecs.push_back(secs);
  const auto firstSound =
      std::find_if(samples.begin(), samples.end(), [](float sample) { return sample != 0; });
  leadingZeroSecs.push_back(static_cast<double>(firstSound - samples.begin()) / kSampleRate);
  leastWindows.push_back(leastWindowSecs);
  // With the default settings, 2 s of audio cost 0.05 + 0.1 * 2 = 0.25 s, about five slices.
  double left = fixedSecs + secsPerAudioSec * secs;
  while (left > 0) {
    const double slice = std::min(left, sliceSecs);
    clock_.advance(slice, slice);
    left -= slice;
    if (stop()) {
      outcomes.push_back("stopped");
      return {Decoded::Outcome::kStopped, {}, 0};
    }
  }
  if (fails) {
    outcomes.push_back("failed");
    return {Decoded::Outcome::kFailed, {}, 0};
  }
  outcomes.push_back("text");
  if (!inLongWindow.empty() && leastWindowSecs > 0)
    return {Decoded::Outcome::kText, inLongWindow, -3.0};
  std::string text;
  int loud = 0;
  int count = 0;
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    double sum = 0;
    for (int i = 0; i < kFrame; ++i) sum += static_cast<double>(samples[at + i]) * samples[at + i];
    const double meanSquare = sum / kFrame;
    if (meanSquare <= 0 || 10 * std::log10(meanSquare) < kVoiceDbfs) continue;
    // Loud frames need not be adjacent: 50 of them anywhere in the stretch give " w1 w2".
    if (++loud % kFramesPerWord == 0) text += " w" + std::to_string(++count);
  }
  // Returns before decodes_ moves on, so an invented text uses up no mark.
  if (count == 0 || secs >= wordlessFromSecs) return {Decoded::Outcome::kText, invented, -3.0};
  if (!marks.empty()) text += marks[decodes_++ % marks.size()];
  return {Decoded::Outcome::kText, text, meanLogProb};
}

}  // namespace harkline::scripted
