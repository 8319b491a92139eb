#include "harkline/platform/linux/recognizer/recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "harkline/platform/linux/asio_loop.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

// The real decoder on digital silence, which it never turns into words. These check how tasks
// end and in which order their reports arrive, on one decoder.

std::shared_ptr<AudioBuffer> silence() {
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->format = {kSampleRate, 1};
  buffer->samples.assign(4096, 0);
  return buffer;
}

using testaudio::appendInBuffers;

std::shared_ptr<AudioBuffer> oneBuffer(std::vector<std::int16_t> samples) {
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->format = {kSampleRate, 1};
  buffer->samples = std::move(samples);
  return buffer;
}

class Sphinx : public ::testing::Test {
 protected:
  // Records "<task>:<code>" for errors and "<task>:final" for finals; stops the loop once
  // `expected` reports have come.
  ResultHandler recorder(std::string name, std::size_t expected) {
    return [this, name, expected](std::optional<RecognitionResult> result,
                                  std::optional<RecognitionError> error) {
      if (result && !result->isFinal) return;
      reports.push_back(name + ":" + (result ? "final" : std::to_string(error->code)));
      if (reports.size() == expected) loop.stop();
    };
  }

  // One task with partials over `audio`, then its end: its reports in order, "partial", "final"
  // or the error code.
  std::vector<std::string> reportsOf(SpeechRecognizer& recognizer,
                                     const std::vector<std::int16_t>& audio) {
    auto request = speech.makeRequest();
    request->setShouldReportPartialResults(true);
    std::vector<std::string> seen;
    recognizer.recognitionTask(request, [this, &seen](std::optional<RecognitionResult> result,
                                                      std::optional<RecognitionError> error) {
      seen.push_back(result ? (result->isFinal ? "final" : "partial")
                            : std::to_string(error->code));
      if (!result || result->isFinal) loop.stop();
    });
    appendInBuffers(*request, audio);
    request->endAudio();
    loop.run();
    return seen;
  }

  // A first task of speech-like sound, queued before the next: the decoder's first speech, which
  // it decodes once more, is behind it.
  void warmUp(SpeechRecognizer& recognizer) {
    auto warm = speech.makeRequest();
    appendInBuffers(*warm,
                    testaudio::joined({testaudio::faint(0.5), testaudio::voiced(2.0, 8000, 5),
                                       testaudio::faint(1.0)}));
    warm->endAudio();
    recognizer.recognitionTask(
        warm, [](std::optional<RecognitionResult>, std::optional<RecognitionError>) {});
  }

  // The sound here is speech-like to the detector's own rule, not a voice: the voice model, where
  // this build has one, rightly hears none in it, and is left out.
  static RecognizerOptions withoutVoiceModel() {
    RecognizerOptions options;
    options.pipeline.speechDetector.asksVoiceModel = false;
    return options;
  }

  AsioLoop loop;
  LocalSpeechService speech{loop, withoutVoiceModel()};
  std::vector<std::string> reports;
};

TEST_F(Sphinx, OnlyUsEnglishIsSupported) {
  EXPECT_EQ(speech.makeRecognizer("de-DE"), nullptr);
  EXPECT_EQ(speech.makeRecognizer("en-us"), nullptr);
}

TEST_F(Sphinx, TasksChainOnOneDecoderAndEndAsTheyShould) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  ASSERT_TRUE(recognizer->isAvailable());

  // Cancelled mid-utterance, replaced at once by a task that hears silence to its end.
  auto cancelled = speech.makeRequest();
  auto first = recognizer->recognitionTask(cancelled, recorder("cancelled", 3));
  for (int i = 0; i < 8; ++i) cancelled->append(silence());
  first->cancel();
  auto quiet = speech.makeRequest();
  recognizer->recognitionTask(quiet, recorder("quiet", 3));
  for (int i = 0; i < 8; ++i) quiet->append(silence());
  quiet->endAudio();
  quiet->append(silence());  // after the end: ignored

  // Capture lost before any words.
  auto lost = speech.makeRequest();
  recognizer->recognitionTask(lost, recorder("lost", 3));
  lost->append(silence());
  auto marker = std::make_shared<AudioBuffer>();
  marker->inputLost = true;
  lost->append(marker);

  loop.run();
  EXPECT_EQ(reports, (std::vector<std::string>{"cancelled:216", "quiet:1110", "lost:1700"}));
}

// Speech that comes after a task's end of audio, while its final is decoded, is heard by the next
// task: here that task's own audio is all room.
TEST_F(Sphinx, SpeechAfterATasksEndIsTheNextTasks) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  auto ended = speech.makeRequest();
  recognizer->recognitionTask(ended, recorder("ended", 2));
  for (int i = 0; i < 8; ++i) ended->append(silence());
  ended->endAudio();
  appendInBuffers(*ended,
                  testaudio::joined({testaudio::faint(0.5), testaudio::voiced(1.0, 8000, 5)}));
  auto next = speech.makeRequest();
  recognizer->recognitionTask(next, recorder("next", 2));
  appendInBuffers(*next, testaudio::faint(0.5));
  next->endAudio();
  loop.run();
  EXPECT_EQ(reports, (std::vector<std::string>{"ended:1110", "next:final"}));
}

TEST_F(Sphinx, ATaskNeedsNoHolderToFinish) {
  auto request = speech.makeRequest();
  {
    auto recognizer = speech.makeRecognizer("en-US");
    ASSERT_NE(recognizer, nullptr);
    recognizer->recognitionTask(request, recorder("unheld", 1));
  }
  request->append(silence());
  request->endAudio();
  loop.run();
  EXPECT_EQ(reports, std::vector<std::string>{"unheld:1110"});
}

TEST_F(Sphinx, ATaskOfManySegmentsEndsOnceAfterItsPartials) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  using testaudio::faint;
  using testaudio::loud;
  // Sound and pauses: the task's audio is decoded in several segments of the decoder.
  const std::vector<std::string> seen =
      reportsOf(*recognizer, testaudio::joined({faint(0.5), loud(1.5), faint(1.2), loud(1.5),
                                                faint(1.2), loud(1.5), faint(1.2)}));
  // One ending, last: a final text or no words; never a decoder failure.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back() == "final" || seen.back() == "1110") << seen.back();
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "partial") << i;
}

// A fresh decoder's first speech is decoded as it comes, while it waits to hear enough of it to
// start its normalisation from (1.5 s): partials come before the final. The sound falls back to
// the room before the audio ends, as speech does, or the speech detector would not take it for
// speech. It is voiced, which the decoder makes a word of as it goes on a busy machine too: of
// the loud test sound, it made a word only at the final in a third of such runs.
TEST_F(Sphinx, AFreshDecodersFirstSpeechHasPartialsBeforeItsFinal) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  const std::vector<std::string> seen = reportsOf(
      *recognizer, testaudio::joined({testaudio::faint(0.5), testaudio::voiced(1.0, 8000, 5),
                                      testaudio::faint(0.5)}));
  ASSERT_GE(seen.size(), 2u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.front(), "partial");
  EXPECT_EQ(seen.back(), "final");
}

// Audio taken by the decoder in one go after its first words, as by a decoder far behind a
// speaker who has since paused: the words it catches up with wait for the final, which carries
// them, so that a listener's pause counts from the speech as it came.
TEST_F(Sphinx, WordsCaughtUpWithAfterTheSpeakerPausedComeWithTheFinal) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  using testaudio::faint;
  using testaudio::voiced;
  warmUp(*recognizer);
  auto request = speech.makeRequest();
  request->setShouldReportPartialResults(true);
  // Each part in one buffer, which the decoder takes whole; the rest after the first words.
  request->append(oneBuffer(testaudio::joined({faint(0.5), voiced(1.0, 8000, 6)})));
  auto rest = oneBuffer(testaudio::joined({faint(0.3), voiced(1.0, 8000, 7), faint(0.7)}));
  std::vector<std::string> seen;
  std::optional<std::string> final;
  recognizer->recognitionTask(
      request, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
        if (result && result->isFinal) final = result->text;
        if (seen.empty() && rest) {
          request->append(std::move(rest));
          request->endAudio();
        }
        seen.push_back(result ? result->text : std::to_string(error->code));
        if (!result || result->isFinal) loop.stop();
      });
  // The rest waits for the first words; without them the task would wait for audio forever.
  loop.postAfter(60, [&] {
    ADD_FAILURE() << "no words from the first speech";
    loop.stop();
  });
  loop.run();
  ASSERT_TRUE(final.has_value()) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
  EXPECT_GT(final->size(), seen.front().size()) << ::testing::PrintToString(seen);
}

// Seconds of speech that waited, as for a decoder that was busy: its words show as they are
// decoded, not only once it has caught up, while the speaker goes on. A listener that heard
// nothing new for the time it took would take it for a pause.
TEST_F(Sphinx, AudioThatWaitedShowsItsWordsAsItIsDecoded) {
  auto recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  using testaudio::faint;
  using testaudio::voiced;
  warmUp(*recognizer);
  // Eight seconds of speech in short phrases, all waiting when the task begins.
  std::vector<std::int16_t> speaking = faint(0.5);
  for (unsigned phrase = 0; phrase < 8; ++phrase) {
    speaking = testaudio::joined({speaking, voiced(0.8, 8000, 6 + phrase), faint(0.2)});
  }
  auto request = speech.makeRequest();
  request->setShouldReportPartialResults(true);
  appendInBuffers(*request, speaking);
  request->endAudio();
  std::vector<std::string> seen;
  recognizer->recognitionTask(
      request, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
        seen.push_back(result ? (result->isFinal ? "final:" : "partial:") + result->text
                              : std::to_string(error->code));
        if (!result || result->isFinal) loop.stop();
      });
  loop.run();
  ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back().rfind("final:", 0), 0u) << seen.back();
  for (std::size_t i = 0; i + 1 < seen.size(); ++i)
    EXPECT_EQ(seen[i].rfind("partial:", 0), 0u) << seen[i];
}

// Given one decoder warmed by sound, then a task of steady pink hiss at -25 dBFS: the hiss ends
// as no speech with no partial on the way, and sound after it is still heard. With the speech
// test off, the same decoder makes words of that hiss.
TEST_F(Sphinx, HissAloneIsNoSpeechOnAWarmDecoder) {
  using testaudio::faint;
  const auto sound = testaudio::joined({faint(0.5), testaudio::loud(1.5), faint(1.2)});
  std::vector<double> pink = testaudio::hiss(10, true, 4);
  testaudio::scaleTo(pink, -25);
  const auto hiss = testaudio::pcm(pink);
  // The three tasks on one recogniser of `service`: every report as "<task>:<what>", and the
  // hiss task's text, if any.
  auto reportsOn = [&](LocalSpeechService& service, AsioLoop& on, std::string& hissText) {
    auto recognizer = service.makeRecognizer("en-US");
    EXPECT_NE(recognizer, nullptr);
    std::vector<std::string> seen;
    auto task = [&](const char* name, const std::vector<std::int16_t>& audio, bool last) {
      auto request = service.makeRequest();
      request->setShouldReportPartialResults(true);
      recognizer->recognitionTask(request, [&, name, last](std::optional<RecognitionResult> result,
                                                           std::optional<RecognitionError> error) {
        const bool partial = result && !result->isFinal;
        if (result && std::string(name) == "hiss") hissText = result->text;
        seen.push_back(std::string(name) + ":" +
                       (partial  ? "partial"
                        : result ? "final"
                                 : std::to_string(error->code)));
        if (last && !partial) on.stop();
      });
      appendInBuffers(*request, audio);
      request->endAudio();
    };
    task("warm", sound, false);
    task("hiss", hiss, false);
    task("sound", sound, true);
    on.run();
    return seen;
  };
  const auto has = [](const std::vector<std::string>& seen, const std::string& report) {
    return std::find(seen.begin(), seen.end(), report) != seen.end();
  };
  std::string hissText;
  const std::vector<std::string> seen = reportsOn(speech, loop, hissText);
  EXPECT_TRUE(has(seen, "hiss:1110")) << ::testing::PrintToString(seen);
  EXPECT_FALSE(has(seen, "hiss:partial")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(has(seen, "sound:final")) << ::testing::PrintToString(seen);
  EXPECT_EQ(hissText, "");

  RecognizerOptions off = withoutVoiceModel();
  off.pipeline.speechDetector.waitsForSpeech = false;  // passed from the first sample on
  AsioLoop offLoop;
  LocalSpeechService withoutTest{offLoop, off};
  std::string wordsOfHiss;
  const std::vector<std::string> unguarded = reportsOn(withoutTest, offLoop, wordsOfHiss);
  EXPECT_TRUE(has(unguarded, "hiss:final")) << ::testing::PrintToString(unguarded);
  EXPECT_NE(wordsOfHiss, "");
}

#if HARKLINE_WITH_WHISPER
// Given a build with the voice model beside its libraries: a recogniser asks it, so that sound the
// detector's own rule passes but that holds no voice (harmonics of a swelling tone) is no speech;
// without it, the same sound is decoded.
TEST_F(Sphinx, TheVoiceModelBesideTheLibrariesKeepsOutSoundThatHoldsNoVoice) {
  const auto tone = testaudio::joined(
      {testaudio::faint(0.5), testaudio::voiced(2.0, 8000, 5), testaudio::faint(1.0)});
  // The task's last report, on a recogniser of a service of its own.
  const auto lastReport = [&](const RecognizerOptions& options) {
    AsioLoop on;
    LocalSpeechService service{on, options};
    auto recognizer = service.makeRecognizer("en-US");
    EXPECT_NE(recognizer, nullptr);
    if (recognizer == nullptr) return std::string("no recogniser");
    auto request = service.makeRequest();
    std::string last;
    recognizer->recognitionTask(request, [&](std::optional<RecognitionResult> result,
                                             std::optional<RecognitionError> error) {
      if (result && !result->isFinal) return;
      last = result ? "final" : std::to_string(error->code);
      on.stop();
    });
    appendInBuffers(*request, tone);
    request->endAudio();
    on.run();
    return last;
  };
  EXPECT_EQ(lastReport(RecognizerOptions{}), "1110");
  EXPECT_EQ(lastReport(withoutVoiceModel()), "final");
}
#endif

}  // namespace
}  // namespace harkline
