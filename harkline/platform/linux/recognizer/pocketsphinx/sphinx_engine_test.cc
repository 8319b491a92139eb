#include "harkline/platform/linux/recognizer/pocketsphinx/sphinx_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/pipeline.h"
#include "harkline/platform/linux/recognizer/recognizer.h"
#include "harkline/platform/linux/recognizer/testing/scripted_decoder.h"
#include "harkline/platform/linux/recognizer/testing/scripted_input.h"
#include "harkline/platform/linux/recognizer/testing/scripted_voice_model.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using scripted::ManualClock;
using scripted::ScriptedDecoder;
using scripted::ScriptedInput;
using testaudio::faint;
using testaudio::joined;
using testaudio::voiced;

// The pipeline on the PocketSphinx engine over a scripted decoder, as the decoder thread runs it.
struct SphinxRun {
  SphinxRun(ScriptedDecoder& decoder, ManualClock& clock, const RecognizerOptions& options,
            VoiceModel* voice = nullptr)
      : engine(decoder, clock, options.sphinx), pipeline(engine, clock, options.pipeline, voice) {}
  void run(TaskInput& input, const TaskReport& report) { pipeline.run(input, report); }
  SphinxEngine engine;
  Pipeline pipeline;
};

// Steady white hiss at `dbfs`.
std::vector<std::int16_t> hissAt(double seconds, double dbfs, unsigned seed = 9) {
  std::vector<double> signal = testaudio::hiss(seconds, false, seed);
  testaudio::scaleTo(signal, dbfs);
  return testaudio::pcm(signal);
}

// The pipeline driven by the scripted decoder on a manual clock, as the decoder thread drives
// it: each task's reports as "P:<text>", "F:<text>" or "E:<code>", and when each came.
class SphinxPipeline : public ::testing::Test {
 protected:
  struct Report {
    std::string line;
    double at;
  };

  // A warm decoder: its normalisation needs no cold start, and its first task ends as the later
  // ones do.
  static RecognizerOptions warm() {
    RecognizerOptions options;
    options.sphinx.coldStart.speechSecs = 0;
    options.sphinx.secondPass.budgetSecs = 0;
    return options;
  }

  // One task of `on` over `input`: each report as a line, "P:", "F:" or "E:<code>", and when on
  // `at` it came.
  static std::vector<Report> run(SphinxRun& on, ManualClock& at, ScriptedInput& input) {
    std::vector<Report> reports;
    on.run(input,
           [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
             std::string line = result ? (result->isFinal ? "F:" : "P:") + result->text
                                       : "E:" + std::to_string(error->code);
             reports.push_back({std::move(line), at.nowSecs()});
           });
    return reports;
  }

  std::vector<Report> run(ScriptedInput& input) {
    SphinxRun& own = pipeline();
    return run(own, clock, input);
  }

  // One task over `audio`, with partials; its lines.
  std::vector<std::string> lines(const std::vector<std::int16_t>& audio, bool partials = true) {
    ScriptedInput input(clock, partials);
    input.play(audio);
    return linesOf(run(input));
  }

  static std::vector<std::string> linesOf(const std::vector<Report>& reports) {
    std::vector<std::string> out;
    for (const Report& report : reports) out.push_back(report.line);
    return out;
  }

  SphinxRun& pipeline() {
    if (pipeline_ == nullptr) pipeline_ = std::make_unique<SphinxRun>(decoder, clock, options);
    return *pipeline_;
  }

  RecognizerOptions options = warm();
  ManualClock clock;
  ScriptedDecoder decoder{clock};

 private:
  std::unique_ptr<SphinxRun> pipeline_;
};

using Lines = std::vector<std::string>;

// A warm decoder and a speaker in a quiet room: each new word shows once, and the final carries
// the whole utterance as soon as the audio ends.
TEST_F(SphinxPipeline, AQuietRoomShowsEachWordAsItIsDecoded) {
  ScriptedInput input(clock, true);
  input.play(joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)}));
  const std::vector<Report> reports = run(input);
  EXPECT_EQ(linesOf(reports),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_NEAR(reports.back().at, 3.5, 0.1);  // the end of audio
  // The pause after the speech ended its segment, so the end of audio found almost nothing left.
  EXPECT_EQ(decoder.calls, (Lines{"start", "end: w1 w2 w3 w4", "start", "end: "}));
  // Without partials asked for, only the final.
  EXPECT_EQ(lines(joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)}), false),
            (Lines{"F:w1 w2 w3 w4"}));
}

// Decoding slower than the speech (no narrow search to catch up with): the words of the second
// phrase are decoded after the speaker has paused, and a partial then would be taken for speech
// going on. They come with the final.
TEST_F(SphinxPipeline, WordsDecodedLateAfterAPauseComeWithTheFinal) {
  decoder.narrowSearch = false;
  decoder.secsPerAudioSec = 1.6;
  EXPECT_EQ(lines(joined(
                {faint(0.5), voiced(1.0, 8000, 1), faint(0.6), voiced(1.0, 8000, 2), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4 w1 w2 w3 w4"}));
}

// After the speech the room gets louder and its hiss makes words: they are no new speech, so no
// partial shows them; the final still carries everything the decoder heard.
TEST_F(SphinxPipeline, ARoomThatGetsLouderAfterTheSpeechMakesNoPartial) {
  EXPECT_EQ(
      lines(joined({faint(0.5), voiced(1.0, 8000, 1), faint(1.5), hissAt(3.0, -40), faint(0.5)})),
      (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4",
             "F:w1 w2 w3 w4 n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12"}));
}

// Words the decoder made of a louder room before anyone spoke are dropped once it hears the room
// as no speech, and do not lead the speech that follows.
TEST_F(SphinxPipeline, WordsOfTheRoomBeforeSpeechAreDropped) {
  EXPECT_EQ(
      lines(joined({faint(0.5), hissAt(3.0, -40), faint(1.0), voiced(1.0, 8000, 1), faint(2.0)})),
      (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_EQ(decoder.calls.at(1), "end: n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12");
}

// Between exact digital zeros (a noise-gated microphone, a sink's monitor) there is no room to
// rise over: a soft reply is speech, and so is a whispered (unvoiced) word before a sentence.
// Their words reach the partials and the final.
TEST_F(SphinxPipeline, SoftSpeechBetweenDigitalZerosIsCaptioned) {
  using testaudio::sound;
  using testaudio::zeros;
  EXPECT_EQ(lines(joined({zeros(1.0), voiced(0.6, 600, 1), zeros(2.0)})), (Lines{"P:n1", "F:n1"}));
  EXPECT_EQ(lines(joined({zeros(1.0), sound(0.6, 900, true, 4), zeros(0.6), voiced(1.0, 8000, 2),
                          zeros(2.0)})),
            (Lines{"P:n1 n2", "P:n1 n2 w1", "P:n1 n2 w1 w2", "P:n1 n2 w1 w2 w3",
                   "P:n1 n2 w1 w2 w3 w4", "F:n1 n2 w1 w2 w3 w4"}));
}

// A fresh decoder whose first speech is a held vowel: the speech detector passes on it, but it has
// no rise and fall for the cold start to start from. The cold start starts from the next phrase and
// decodes that once more; the vowel's words, in a segment of their own before it, stay.
TEST_F(SphinxPipeline, DecodingTheFirstSpeechOnceMoreKeepsTheSegmentsBeforeIt) {
  options = RecognizerOptions{};
  const Lines got = lines(joined(
      {faint(0.5), testaudio::vowel(0.6, 3000), faint(1.2), voiced(2.5, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "F:w1 w2 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10") << ::testing::PrintToString(got);
  // The second phrase was decoded once more, on the decoder's own search.
  EXPECT_EQ(std::count(decoder.calls.begin(), decoder.calls.end(), "search wide"), 1)
      << ::testing::PrintToString(decoder.calls);
}

// A fresh decoder whose first speech is a long held vowel that runs straight into a phrase: the
// cold start keeps at most 3 s, so the kept audio begins inside the vowel's segment. Decoding
// from there once more would lose the vowel's first words: the normalisation alone starts from
// the speech.
TEST_F(SphinxPipeline, NoDecodingOnceMoreOverWordsBeforeTheKeptAudio) {
  options = RecognizerOptions{};
  const Lines got =
      lines(joined({faint(0.5), testaudio::vowel(3.6, 3000), voiced(2.0, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(got.empty());
  // A word each quarter second of the vowel and of the phrase.
  EXPECT_EQ(std::count(got.back().begin(), got.back().end(), ' ') + 1, 22) << got.back();
  EXPECT_NE(std::find(decoder.calls.begin(), decoder.calls.end(), "normalise 153"),
            decoder.calls.end())
      << ::testing::PrintToString(decoder.calls);
}

// A fresh decoder: its first speech is decoded on the narrow search for its partials while the
// cold start listens; after 1.5 s of it the normalisation starts from it, and the speech kept
// from just before its onset is decoded once more on the decoder's own search, in place of what
// was decoded so far. Decoding its 3 s once more at the end of audio would take more than the
// second pass's budget, so the final is this pass's. The next task finds the decoder warm.
TEST_F(SphinxPipeline, AFreshDecoderStartsFromItsFirstSpeechAndDecodesItOnceMore) {
  options = RecognizerOptions{};
  EXPECT_EQ(lines(joined({faint(0.5), voiced(2.5, 8000, 1), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "P:w1 w2 w3 w4 w5",
                   "P:w1 w2 w3 w4 w5 w6 w7", "P:w1 w2 w3 w4 w5 w6 w7 w8",
                   "P:w1 w2 w3 w4 w5 w6 w7 w8 w9", "F:w1 w2 w3 w4 w5 w6 w7 w8 w9"}));
  EXPECT_EQ(decoder.calls,
            (Lines{"search narrow", "start", "end: w1 w2 w3 w4 w5", "normalise 153", "search wide",
                   "start", "end: w1 w2 w3 w4 w5 w6 w7 w8 w9", "start", "end: "}));
  decoder.calls.clear();
  EXPECT_EQ(lines(joined({faint(0.5), voiced(1.0, 8000, 2), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_EQ(decoder.calls, (Lines{"start", "end: w1 w2 w3 w4", "start", "end: "}));
}

// A decoder's first task, as one-shot mode has: speech, then the rest of the listening time. At
// the end of audio the speech alone, from just before its onset to just after its last words, is
// decoded once more on the decoder's own search, when that fits in the budget at the pace it
// is counted at; the final is that pass's text. A later task, on a warm decoder, has none.
// How often "w1 w2 w3 w4" was decoded to its end: once by the first pass, twice with the second.
long passes(const ScriptedDecoder& decoder) {
  return std::count(decoder.calls.begin(), decoder.calls.end(), "end: w1 w2 w3 w4");
}

// A first task as one-shot mode has one: a second of speech, and the listening time goes on.
std::vector<std::int16_t> oneShotAudio() {
  return joined({faint(0.5), voiced(1.0, 8000, 1), faint(6.0)});
}

TEST_F(SphinxPipeline, AFreshDecodersSpeechIsDecodedOnceMoreAtTheEndWhenThereIsTheTime) {
  const std::vector<std::int16_t> audio = oneShotAudio();
  // The audio ends at 7.5 s. A capture that goes on after the end (as in stream mode) loses what
  // it brings until the next task: there is no pass then, or it is given up.
  struct Case {
    const char* what;
    double budgetSecs;
    double goesOnAfterSecs;  // negative: the capture stops at the end
    int passes;
    double finalBySecs;  // about 2.2 s decoded once more at 0.2 s a second
  };
  const Case cases[] = {{"fits", 1.5, -1, 2, 8.1},
                        {"too little time", 0.4, -1, 1, 7.55},
                        {"off", 0.0, -1, 1, 7.55},
                        {"the capture goes on", 1.5, 0.0, 1, 7.55},
                        {"the capture goes on during the pass", 1.5, 0.1, 1, 7.7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock caseClock;
    ScriptedDecoder caseDecoder(caseClock);
    RecognizerOptions caseOptions = warm();
    caseOptions.sphinx.secondPass.budgetSecs = c.budgetSecs;
    SphinxRun pipeline(caseDecoder, caseClock, caseOptions);
    ScriptedInput input(caseClock, true);
    input.play(audio);
    if (c.goesOnAfterSecs >= 0) input.goOnAfterEnd(c.goesOnAfterSecs);
    const std::vector<Report> reports = run(pipeline, caseClock, input);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4");
    EXPECT_EQ(passes(caseDecoder), c.passes) << ::testing::PrintToString(caseDecoder.calls);
    EXPECT_LE(reports.back().at, c.finalBySecs);

    caseDecoder.calls.clear();
    ScriptedInput later(caseClock, true);
    later.play(audio);
    pipeline.run(later, [](std::optional<RecognitionResult>, std::optional<RecognitionError>) {});
    EXPECT_EQ(passes(caseDecoder), 1) << ::testing::PrintToString(caseDecoder.calls);
  }
}

// The core gets busy as the audio ends: the pass, begun in time, would take 4.4 s. It is given up
// once its 1.5 s are gone, and the first pass's final goes out.
TEST_F(SphinxPipeline, ASecondPassThatRunsOutOfTimeIsGivenUp) {
  options = warm();
  options.sphinx.secondPass.budgetSecs = 1.5;
  decoder.busyFromSecs = 7.5;
  decoder.busySecsPerAudioSec = 2.0;
  ScriptedInput input(clock, true);
  input.play(oneShotAudio());
  const std::vector<Report> reports = run(input);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4");
  EXPECT_LE(reports.back().at, 7.5 + 1.5 + 0.55);  // and a piece of the pass
  EXPECT_EQ(passes(decoder), 1) << ::testing::PrintToString(decoder.calls);
}

// The budget counts from the end of audio, whatever the end took before the pass. Here the
// speaker is still speaking when the listening ends, so the cold start decodes the first speech
// once more only then, on a slow core: about 1 s. What is left is too little for the pass, and
// the final goes out within the budget.
TEST_F(SphinxPipeline, TheSecondPassCountsItsTimeFromTheEndOfAudio) {
  options = RecognizerOptions{};
  options.sphinx.secondPass.budgetSecs = 1.5;
  decoder.secsPerAudioSec = 0.6;
  ScriptedInput input(clock, true);
  const std::vector<std::int16_t> speaking = joined({faint(0.5), voiced(1.2, 8000, 1)});
  input.play(speaking);
  const std::vector<Report> reports = run(input);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line[0], 'F');
  const double endSecs = static_cast<double>(speaking.size()) / kSampleRate;
  EXPECT_LE(reports.back().at, endSecs + 1.5) << ::testing::PrintToString(decoder.calls);
}

// A pass that hears no words, or whose decoder fails, leaves the first pass's words as the final.
TEST_F(SphinxPipeline, ASecondPassWithoutWordsLeavesTheFirstPasssWords) {
  const std::vector<std::int16_t> audio = oneShotAudio();
  options.sphinx.secondPass.budgetSecs = 1.5;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the decoder fails in the pass" : "the pass hears no words");
    ManualClock caseClock;
    ScriptedDecoder caseDecoder(caseClock);
    // The first pass has two segments, the speech and the quiet after its pause; the pass is
    // the third.
    (fails ? caseDecoder.failsFromUtterance : caseDecoder.deafFromUtterance) = 3;
    SphinxRun pipeline(caseDecoder, caseClock, options);
    ScriptedInput caseInput(caseClock, true);
    caseInput.play(audio);
    std::vector<std::string> finals;
    pipeline.run(caseInput,
                 [&](std::optional<RecognitionResult> result, std::optional<RecognitionError>) {
                   ASSERT_TRUE(result.has_value());
                   if (result->isFinal) finals.push_back(result->text);
                 });
    EXPECT_EQ(finals, std::vector<std::string>{"w1 w2 w3 w4"});
    EXPECT_EQ(std::count(caseDecoder.calls.begin(), caseDecoder.calls.end(), "start"), 3)
        << ::testing::PrintToString(caseDecoder.calls);
  }
}

// On a core too busy for the decoder's own search, decoding falls behind the speech; the narrow
// search takes over, catches up, and the final comes right after the end of audio. Without it
// the audio waits longer and longer.
TEST_F(SphinxPipeline, ABusyCoreSwitchesToTheNarrowSearchAndKeepsUp) {
  std::vector<std::int16_t> speaking = faint(0.5);
  for (unsigned phrase = 0; phrase < 6; ++phrase) {
    speaking = joined({speaking, voiced(1.0, 8000, phrase), faint(0.5)});
  }
  speaking = joined({speaking, faint(2.0)});
  const double audioSecs = static_cast<double>(speaking.size()) / kSampleRate;
  for (bool narrow : {true, false}) {
    SCOPED_TRACE(narrow ? "narrow search" : "own search only");
    ManualClock busy;
    ScriptedDecoder slow(busy);
    slow.secsPerAudioSec = 1.3;
    slow.narrowSearch = narrow;
    SphinxRun pipeline(slow, busy, warm());
    ScriptedInput input(busy, true);
    input.play(speaking);
    std::vector<std::string> seen;
    double finalAt = 0;
    pipeline.run(input,
                 [&](std::optional<RecognitionResult> result, std::optional<RecognitionError>) {
                   ASSERT_TRUE(result.has_value());
                   seen.push_back(result->text);
                   if (result->isFinal) finalAt = busy.nowSecs();
                 });
    ASSERT_GE(seen.size(), 2u);
    // Every word of the six phrases, none of them noise.
    EXPECT_EQ(std::count(seen.back().begin(), seen.back().end(), 'w'), 24) << seen.back();
    EXPECT_EQ(seen.back().find('n'), std::string::npos) << seen.back();
    if (narrow) {
      EXPECT_GT(slow.narrowSecs, slow.wideSecs);
      EXPECT_LT(finalAt - audioSecs, 0.5);
      EXPECT_EQ(seen.size(), 25u);  // every word showed on the way
    } else {
      EXPECT_GT(finalAt - audioSecs, 3.0);
    }
  }
}

// A fresh decoder on a busy core: its first speech waits on the narrow search, and there is no
// time to decode it once more: the normalisation starts from it and decoding goes on from there.
// A fresh decoder whose task began 4 s late (queued behind another): it decodes fast, but the
// audio waiting is too much to decode the first speech once more.
TEST_F(SphinxPipeline, AFreshDecoderFarBehindDoesNotDecodeItsFirstSpeechAgain) {
  options = RecognizerOptions{};
  ScriptedInput input(clock, true);
  input.play(joined({faint(0.5), voiced(3.0, 8000, 1), faint(2.0)}));
  clock.advance(4.0, 0);
  const std::vector<Report> reports = run(input);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line[0], 'F');
  // Normalised in the middle of the utterance, which goes on: not ended and started anew.
  const auto normalised =
      std::find_if(decoder.calls.begin(), decoder.calls.end(),
                   [](const std::string& call) { return call.rfind("normalise", 0) == 0; });
  ASSERT_NE(normalised, decoder.calls.end()) << ::testing::PrintToString(decoder.calls);
  ASSERT_NE(normalised, decoder.calls.begin());
  EXPECT_EQ(*(normalised - 1), "start") << ::testing::PrintToString(decoder.calls);
}

TEST_F(SphinxPipeline, AFreshDecoderBehindTheAudioStartsFromItsFirstSpeechWithoutDecodingItAgain) {
  options = RecognizerOptions{};
  decoder.secsPerAudioSec = 1.3;
  const Lines seen = lines(joined({faint(0.5), voiced(3.0, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "F:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11");
  EXPECT_EQ(decoder.calls, (Lines{"search narrow", "start", "normalise 153",
                                  "end: w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11", "search wide", "start",
                                  "end: ", "search narrow", "start", "end: "}));
}

// Speech without a pause, as in loud hiss, and decoding falls behind: the narrow search takes
// over inside it, at a moment that is not quiet, rather than after the speech.
TEST_F(SphinxPipeline, FallingBehindInSpeechWithoutPausesSwitchesInsideIt) {
  decoder.secsPerAudioSec = 1.3;
  // Speech in hiss 12 dB under its peaks: no 20 ms window is 15 dB quieter than a buffer's
  // loudest.
  std::vector<std::int16_t> speech = voiced(8.0, 8000, 1);
  const std::vector<std::int16_t> room = hissAt(8.0, -30);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    speech[i] = static_cast<std::int16_t>(std::clamp(speech[i] + room[i], -32768, 32767));
  }
  const Lines seen = lines(joined({faint(0.5), speech, faint(2.0)}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("F:w1 w2", 0), 0u) << seen.back();
  EXPECT_GT(decoder.narrowSecs, 6.0);  // most of the speech
}

// Once the core is free again, decoding catches up and the decoder's own search comes back at the
// next segment.
TEST_F(SphinxPipeline, DecodingThatCaughtUpGoesBackToTheOwnSearch) {
  std::vector<std::int16_t> speaking = faint(0.5);
  for (unsigned phrase = 0; phrase < 4; ++phrase) {
    speaking = joined({speaking, voiced(1.0, 8000, phrase), faint(0.5)});
  }
  speaking = joined({speaking, faint(2.0)});
  decoder.secsPerAudioSec = 1.3;
  lines(speaking);
  EXPECT_EQ(std::count(decoder.calls.begin(), decoder.calls.end(), "search narrow"), 1);
  decoder.calls.clear();
  decoder.secsPerAudioSec = 0.2;
  lines(speaking);
  EXPECT_EQ(decoder.calls.at(2), "search wide");
}

// In loud steady hiss the suppressor lowers the room under the decoder's voice activity, and the
// hiss around the speech no longer makes words of its own; with it off, it does.
TEST_F(SphinxPipeline, LoudHissIsLoweredBeforeDecoding) {
  std::vector<std::int16_t> speech = joined({hissAt(3.0, -33, 1), voiced(1.0, 8000, 1)});
  const std::vector<std::int16_t> room = hissAt(1.0, -33, 2);
  for (std::size_t i = 0; i < room.size(); ++i) {
    speech[speech.size() - room.size() + i] = static_cast<std::int16_t>(
        std::clamp(speech[speech.size() - room.size() + i] + room[i], -32768, 32767));
  }
  speech = joined({speech, hissAt(3.0, -33, 3)});
  const auto words = [](const std::string& line) {
    return line.empty() ? 0 : 1 + std::count(line.begin(), line.end(), ' ');
  };
  std::map<double, std::string> finals;
  for (double suppressDb : {0.0, SphinxOptions{}.suppressor.suppressDb}) {
    ManualClock clock;
    ScriptedDecoder decoder(clock);
    RecognizerOptions options = warm();
    options.sphinx.suppressor.suppressDb = suppressDb;
    SphinxRun pipeline(decoder, clock, options);
    ScriptedInput input(clock, false);
    input.play(speech);
    pipeline.run(input,
                 [&](std::optional<RecognitionResult> result, std::optional<RecognitionError>) {
                   if (result && result->isFinal) finals[suppressDb] = result->text;
                 });
  }
  ASSERT_EQ(finals.size(), 2u);
  // Off: a word every quarter second of hiss or speech; on: the second of speech alone.
  EXPECT_GT(words(finals[0.0]), 20) << finals[0.0];
  EXPECT_EQ(words(finals[15.0]), 4) << finals[15.0];
}

// Hiss alone makes words in the decoder, but no caption: the speech detector never passes.
TEST_F(SphinxPipeline, HissAloneIsNoCaption) {
  EXPECT_EQ(lines(hissAt(5.0, -40)), (Lines{"E:1110"}));
  ASSERT_EQ(decoder.calls.size(), 2u);
  EXPECT_EQ(decoder.calls[1].rfind("end: n1 n2 n3", 0), 0u) << decoder.calls[1];
}

// The switches that take a policy out, for measuring what it keeps from the reports: without
// the speech detector hiss alone is a caption (its partials stop once no speech-like sound came for
// a second), and without leaving segments out by their time the words of a louder room before
// the speech lead its text.
TEST_F(SphinxPipeline, APolicySwitchedOffLetsTheRoomThrough) {
  struct Case {
    const char* name;
    void (*off)(RecognizerOptions&);
    std::vector<std::int16_t> audio;
    Lines expected;
  };
  const Case cases[] = {
      {"no speech detector",
       [](RecognizerOptions& o) { o.pipeline.speechDetector.waitsForSpeech = false; },
       hissAt(5.0, -40),
       Lines{"P:n1", "P:n1 n2", "P:n1 n2 n3",
             "F:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 n13 n14 n15 n16 n17 n18 n19 n20"}},
      {"no room words left out",
       [](RecognizerOptions& o) { o.sphinx.segmenter.leaveOutBeforeOnset = false; },
       joined({faint(0.5), hissAt(3.0, -40), faint(1.0), voiced(1.0, 8000, 1), faint(2.0)}),
       Lines{"P:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12",
             "P:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 w1",
             "P:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 w1 w2",
             "P:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 w1 w2 w3",
             "P:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 w1 w2 w3 w4",
             "F:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 w1 w2 w3 w4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pipeline of the case's own: the fixture's is made once, with its options.
    RecognizerOptions switched = warm();
    c.off(switched);
    ManualClock caseClock;
    ScriptedDecoder caseDecoder{caseClock};
    SphinxRun pipeline(caseDecoder, caseClock, switched);
    ScriptedInput input(caseClock, true);
    input.play(c.audio);
    Lines got;
    pipeline.run(
        input, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
          got.push_back(result ? (result->isFinal ? "F:" : "P:") + result->text
                               : "E:" + std::to_string(error->code));
        });
    EXPECT_EQ(got, c.expected);
  }
}

// The utterance says where its text comes from: while a fresh decoder's first speech is decoded
// once more, and afterwards while its text stands as that decoding left it, it is decoded once
// more (the partial filter holds it back); newer audio that changes it is speech again.
TEST(SphinxUtterance, SaysWhichTextIsDecodedOnceMore) {
  struct Host : UtteranceHost {
    bool abandoned() override { return false; }
    bool partialResults() override { return true; }
    bool addsPunctuation() override { return false; }
    bool audioGoesOn() override { return false; }
    Newest newest() override { return {}; }
    void offerPartial() override { origins.push_back(utterance->text().origin); }
    Utterance* utterance = nullptr;
    std::vector<Origin> origins;
  };
  ManualClock clock;
  ScriptedDecoder decoder(clock);
  SphinxEngine engine(decoder, clock, SphinxOptions{});
  Host host;
  std::unique_ptr<Utterance> utterance = engine.begin(host);
  ASSERT_NE(utterance, nullptr);
  host.utterance = utterance.get();
  const std::vector<std::int16_t> audio =
      joined({faint(0.5), voiced(2.5, 8000, 1), voiced(1.0, 8000, 2)});
  const Verdict speech{true, 8000, 0, -1};
  std::vector<Origin> after;  // after each buffer, once the replay has run
  for (std::size_t at = 0; at < audio.size(); at += 4096) {
    const std::vector<std::int16_t> buffer(audio.begin() + at,
                                           audio.begin() + std::min(audio.size(), at + 4096));
    ASSERT_TRUE(utterance->push(buffer, speech, 0));
    if (!host.origins.empty()) after.push_back(utterance->text().origin);
  }
  ASSERT_FALSE(host.origins.empty()) << ::testing::PrintToString(decoder.calls);
  for (const Origin origin : host.origins) EXPECT_EQ(origin, Origin::kDecodingOnceMore);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.front(), Origin::kDecodedOnceMore);
  EXPECT_EQ(after.back(), Origin::kSpeech);
}

// A cancel reports only that, within a buffer of it, after the partials that came before.
TEST_F(SphinxPipeline, ACancelledTaskReportsOnlyThat) {
  ScriptedInput cancelled(clock, true);
  cancelled.play(joined({faint(0.5), voiced(3.0, 8000, 1)}), 4096, false);
  cancelled.cancelAt(2.0);
  const std::vector<Report> reports = run(cancelled);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "E:216");
  EXPECT_NEAR(reports.back().at, 2.0, 0.3);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].line[0], 'P');
}

// A cancel while audio is decoded once more, on a slow core: noticed within a piece of it, with
// no final.
TEST_F(SphinxPipeline, ACancelIsNoticedWhileAudioIsDecodedOnceMore) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> audio;
    bool ends;
    bool fresh;  // the decoder's cold start listens for its first speech
    double secondPassSecs;
    double cancelAt;
    std::string call;  // shows that the decoding once more was under way
  };
  const Case cases[] = {
      // A fresh decoder's first speech is decoded once more from about 1.9 s to 3.7 s on the
      // clock.
      {"the cold start's replay", joined({faint(0.5), voiced(4.0, 8000, 1)}), false, true, 1.5, 2.3,
       "normalise 153"},
      // The audio ends with the first speech, so that it is decoded once more at the end of
      // audio. No second pass follows, which would notice the cancel too.
      {"the replay at the end of audio", joined({faint(0.5), voiced(1.0, 8000, 3)}), true, true, 0,
       2.0, "search wide"},
      // The second pass of a task whose audio ends at 6.5 s: a second of speech at 0.8 s a second.
      {"the second pass", joined({faint(0.5), voiced(1.0, 8000, 1), faint(5.0)}), true, false, 3.0,
       6.9, "end: w1 w2 w3 w4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock caseClock;
    ScriptedDecoder slow(caseClock);
    slow.secsPerAudioSec = 0.8;
    RecognizerOptions caseOptions = c.fresh ? RecognizerOptions{} : warm();
    caseOptions.sphinx.secondPass.budgetSecs = c.secondPassSecs;
    SphinxRun pipeline(slow, caseClock, caseOptions);
    ScriptedInput input(caseClock, true);
    input.play(c.audio, 4096, c.ends);
    input.cancelAt(c.cancelAt);
    const std::vector<Report> reports = run(pipeline, caseClock, input);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().line, "E:216");
    EXPECT_LE(reports.back().at, c.cancelAt + 0.25);
    EXPECT_NE(std::find(slow.calls.begin(), slow.calls.end(), c.call), slow.calls.end())
        << ::testing::PrintToString(slow.calls);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].line[0], 'P');
  }
}

// Given a sound that the speech detector passes and the decoder makes words of, and what the
// voice model heard as a voice in it: its words are a caption as before when the model heard
// enough of a voice, or the task had no voiced frame (a whisper, which the model hears by its
// loose rule); else the task ends with no speech, its partials as before.
TEST_F(SphinxPipeline, WordsOfASoundWithLittleVoiceInItAreNoCaption) {
  using Span = ScriptedVoiceModel::Span;
  const std::vector<std::int16_t> voicedSound =
      joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)});
  const std::vector<std::int16_t> whisper =
      joined({testaudio::zeros(0.5), testaudio::sound(1.0, 8000, true, 2), testaudio::zeros(2.0)});
  struct Case {
    const char* name;
    const std::vector<std::int16_t>& audio;
    std::vector<Span> heard;
    double leastVoiceSecs;
    bool caption;
  };
  const Case cases[] = {
      {"speech heard as a voice", voicedSound, {{0.5, 1.5, 0.95f}}, 0.09, true},
      {"a cough heard as a voice in three windows", voicedSound, {{0.6, 0.69, 0.95f}}, 0.09, true},
      {"a cough heard as a voice in two windows", voicedSound, {{0.6, 0.66, 0.95f}}, 0.09, false},
      {"the same with the check off", voicedSound, {{0.6, 0.66, 0.95f}}, 0, true},
      {"a whisper, heard loosely", whisper, {{0.5, 1.5, 0.4f}}, 0.09, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerOptions caseOptions = warm();
    caseOptions.sphinx.guard.leastVoiceSecs = c.leastVoiceSecs;
    // The detector's own rule alone: the lines as they were.
    ManualClock ownClock;
    ScriptedDecoder ownDecoder(ownClock);
    SphinxRun own(ownDecoder, ownClock, caseOptions);
    ScriptedInput ownInput(ownClock, true);
    ownInput.play(c.audio);
    Lines expected = linesOf(run(own, ownClock, ownInput));
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.back().rfind("F:w", 0), 0u) << expected.back();
    if (!c.caption) expected.back() = "E:1110";

    ManualClock caseClock;
    ScriptedDecoder caseDecoder(caseClock);
    ScriptedVoiceModel voice(c.heard);
    SphinxRun heard(caseDecoder, caseClock, caseOptions, &voice);
    ScriptedInput input(caseClock, true);
    input.play(c.audio);
    EXPECT_EQ(linesOf(run(heard, caseClock, input)), expected);
  }
}

// A lost capture ends the task with the words heard so far or, with none, says the input went
// away.
TEST_F(SphinxPipeline, ALostCaptureEndsWithTheWordsHeard) {
  ScriptedInput heard(clock, true);
  heard.play(joined({faint(0.5), voiced(1.0, 8000, 1)}));
  heard.loseInput();
  EXPECT_EQ(linesOf(run(heard)), (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "F:w1 w2 w3 w4"}));

  ScriptedInput quiet(clock, true);
  quiet.play(faint(1.0));
  quiet.loseInput();
  EXPECT_EQ(linesOf(run(quiet)), (Lines{"E:1700"}));
}

}  // namespace
}  // namespace harkline
