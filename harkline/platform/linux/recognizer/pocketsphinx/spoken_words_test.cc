// Real speech through the real decoder, in the conditions where a speech detector can miss it: soft
// speech between exact zeros, a whispered first word, a quiet speaker. The words the decoder
// hears must reach the final. And where a fresh decoder's normalisation starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/pipeline.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/sphinx_engine.h"
#include "harkline/platform/linux/recognizer/recognizer.h"
#include "harkline/platform/linux/recognizer/testing/scripted_input.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using testaudio::joined;
using testaudio::zeros;

// `text` spoken by espeak-ng in `voice`, its peaks at -3 dBFS and then `gainDb`, at the decoder's
// rate. Empty when the synthesiser or sox is missing.
std::vector<std::int16_t> spoken(const std::string& text, const std::string& voice, double gainDb) {
  const std::string command = "espeak-ng -v '" + voice + "' --stdout '" + text +
                              "' | sox -t wav - -t raw -r " + std::to_string(kSampleRate) +
                              " -c 1 -b 16 -e signed - gain -n -3 gain " + std::to_string(gainDb);
  std::vector<std::int16_t> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  std::int16_t buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, sizeof buffer[0], 4096, pipe)) > 0) {
    samples.insert(samples.end(), buffer, buffer + got);
  }
  if (pclose(pipe) != 0) samples.clear();
  return samples;
}

std::vector<std::int16_t> hissUnder(const std::vector<std::int16_t>& audio, double dbfs) {
  std::vector<double> room =
      testaudio::hiss(static_cast<double>(audio.size()) / kSampleRate, false, 21);
  testaudio::scaleTo(room, dbfs);
  for (std::size_t i = 0; i < audio.size(); ++i) room[i] += audio[i];
  return testaudio::pcm(room);
}

// One decoder, warm after the tasks before, given the audio in capture-sized buffers (85 ms) as
// they would arrive, on a clock that moves only with them: decoding takes no time, so what the
// decoder makes of the audio does not depend on how fast this machine is.
class Decoder {
 public:
  explicit Decoder(RecognizerOptions options) {
    options.sphinx.coldStart.speechSecs = 0;
    std::unique_ptr<SphinxDecoder> decoder = loadPocketsphinxDecoder(options.sphinx);
    if (decoder == nullptr) return;
    engine_ = std::make_unique<SphinxEngine>(std::move(decoder), clock_, options.sphinx);
    pipeline_ = std::make_unique<Pipeline>(*engine_, clock_, options.pipeline);
  }
  bool loaded() const { return pipeline_ != nullptr; }

  // One task over `audio`: "F:<text>" or "E:<code>".
  std::string finalOf(const std::vector<std::int16_t>& audio) {
    scripted::ScriptedInput input(clock_, true);
    input.play(audio, 1365);
    std::string last;
    pipeline_->run(
        input, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
          if (result && !result->isFinal) return;
          last = result ? "F:" + result->text : "E:" + std::to_string(error->code);
        });
    return last;
  }

 private:
  scripted::ManualClock clock_;
  std::unique_ptr<SphinxEngine> engine_;
  std::unique_ptr<Pipeline> pipeline_;
};

// Each case's final against the final of a decoder with the speech detector off, which keeps every
// word the decoder made of the audio: the same, and not empty.
TEST(SpokenWords, EveryWordTheDecoderHeardReachesTheFinal) {
  const std::vector<std::int16_t> reply = spoken("no", "en-us", -20);
  const std::vector<std::int16_t> whisper = spoken("hello", "en-us+whisper", 0);
  const std::vector<std::int16_t> sentence = spoken("can you hear me now", "en-us", 0);
  const std::vector<std::int16_t> soft = spoken("thank you for calling", "en-us+f3", -20);
  ASSERT_FALSE(reply.empty() || whisper.empty() || sentence.empty() || soft.empty())
      << "espeak-ng and sox are needed";
  struct Case {
    const char* name;
    std::vector<std::int16_t> audio;
  };
  const Case cases[] = {
      {"a soft one-word reply between zeros", joined({zeros(1), reply, zeros(2)})},
      {"a whispered first word before a sentence, between zeros",
       joined({zeros(1), whisper, zeros(0.5), sentence, zeros(2)})},
      {"speech between exact zeros", joined({zeros(1), sentence, zeros(2)})},
      {"a speaker 20 dB down in a quiet room", hissUnder(joined({zeros(1), soft, zeros(2)}), -60)},
  };
  // The warm-up must leave both decoders alike: a fresh decoder's second pass would decode it
  // once more from each one's own onset.
  RecognizerOptions shipped;
  shipped.sphinx.secondPass.budgetSecs = 0;
  RecognizerOptions off = shipped;
  off.pipeline.speechDetector.waitsForSpeech = false;  // passed from the first sample on
  Decoder ours(shipped);
  Decoder reference(off);
  ASSERT_TRUE(ours.loaded() && reference.loaded());
  // Both warmed alike.
  const std::vector<std::int16_t> warmUp = joined({zeros(0.5), sentence, zeros(1)});
  ours.finalOf(warmUp);
  reference.finalOf(warmUp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string heard = reference.finalOf(c.audio);
    ASSERT_EQ(heard.rfind("F:", 0), 0u) << heard;
    ASSERT_GT(heard.size(), 2u);
    EXPECT_EQ(ours.finalOf(c.audio), heard);
  }
}

// Word edits that turn `reference` into `heard`.
std::size_t wordEdits(const std::string& reference, const std::string& heard) {
  auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      words.push_back(text.substr(at, end - at));
      at = end;
    }
    return words;
  };
  const std::vector<std::string> a = split(reference), b = split(heard);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A fresh decoder's normalisation starts from the options' means, until the cold start (off
// here) replaces them with the speaker's: from typical speech's, a sentence decoded once only is
// heard near its words ("can you hear me out"); from the model's own, not ("can you really are").
TEST(SpokenWords, AFreshDecoderStartsItsNormalisationFromTypicalSpeech) {
  const std::string text = "can you hear me now";
  const std::vector<std::int16_t> speech = spoken(text, "en-us", 0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  const std::vector<std::int16_t> audio = hissUnder(joined({zeros(0.5), speech, zeros(1)}), -60);
  RecognizerOptions typical;
  typical.sphinx.secondPass.budgetSecs = 0;
  RecognizerOptions model = typical;
  model.sphinx.startMeans.clear();
  const std::string fromTypical = Decoder(typical).finalOf(audio);
  const std::string fromModel = Decoder(model).finalOf(audio);
  ASSERT_EQ(fromTypical.rfind("F:", 0), 0u) << fromTypical;
  ASSERT_EQ(fromModel.rfind("F:", 0), 0u) << fromModel;
  EXPECT_LE(wordEdits(text, fromTypical.substr(2)), 1u) << fromTypical;
  EXPECT_GE(wordEdits(text, fromModel.substr(2)), 3u) << fromModel;
}

}  // namespace
}  // namespace harkline
