#include "harkline/platform/linux/sphinx/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "harkline/platform/linux/sphinx/scripted_engine.h"
#include "harkline/platform/linux/sphinx/segmenter.h"
#include "harkline/platform/linux/sphinx/test_audio.h"

namespace harkline {
namespace {

using scripted::ManualClock;
using scripted::ScriptedEngine;
using scripted::ScriptedInput;
using testaudio::faint;
using testaudio::joined;
using testaudio::voiced;

// Steady white hiss at `dbfs`.
std::vector<std::int16_t> hissAt(double seconds, double dbfs, unsigned seed = 9) {
  std::vector<double> signal = testaudio::hiss(seconds, false, seed);
  testaudio::scaleTo(signal, dbfs);
  return testaudio::pcm(signal);
}

// The pipeline driven by the scripted decoder on a manual clock, as the decoder thread drives
// it: each task's reports as "P:<text>", "F:<text>" or "E:<code>", and when each came.
class Pipeline : public ::testing::Test {
 protected:
  struct Report {
    std::string line;
    double at;
  };

  // A warm decoder: its normalisation needs no cold start, and its first task ends as the later
  // ones do.
  static SphinxOptions warm() {
    SphinxOptions options;
    options.coldStart.speechSecs = 0;
    options.secondPass.budgetSecs = 0;
    return options;
  }

  // One task of `on` over `input`: each report as a line, "P:", "F:" or "E:<code>", and when on
  // `at` it came.
  static std::vector<Report> run(SphinxPipeline& on, ManualClock& at, ScriptedInput& input) {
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
    SphinxPipeline& own = pipeline();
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

  SphinxPipeline& pipeline() {
    if (pipeline_ == nullptr) pipeline_ = std::make_unique<SphinxPipeline>(engine, clock, options);
    return *pipeline_;
  }

  SphinxOptions options = warm();
  ManualClock clock;
  ScriptedEngine engine{clock};

 private:
  std::unique_ptr<SphinxPipeline> pipeline_;
};

using Lines = std::vector<std::string>;

// A warm decoder and a speaker in a quiet room: each new word shows once, and the final carries
// the whole utterance as soon as the audio ends.
TEST_F(Pipeline, AQuietRoomShowsEachWordAsItIsDecoded) {
  ScriptedInput input(clock, true);
  input.play(joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)}));
  const std::vector<Report> reports = run(input);
  EXPECT_EQ(linesOf(reports),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_NEAR(reports.back().at, 3.5, 0.1);  // the end of audio
  // The pause after the speech ended its segment, so the end of audio found almost nothing left.
  EXPECT_EQ(engine.calls, (Lines{"start", "end: w1 w2 w3 w4", "start", "end: "}));
  // Without partials asked for, only the final.
  EXPECT_EQ(lines(joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)}), false),
            (Lines{"F:w1 w2 w3 w4"}));
}

// Decoding slower than the speech (no narrow search to catch up with): the words of the second
// phrase are decoded after the speaker has paused, and a partial then would be taken for speech
// going on. They come with the final.
TEST_F(Pipeline, WordsDecodedLateAfterAPauseComeWithTheFinal) {
  engine.narrowSearch = false;
  engine.secsPerAudioSec = 1.6;
  EXPECT_EQ(lines(joined(
                {faint(0.5), voiced(1.0, 8000, 1), faint(0.6), voiced(1.0, 8000, 2), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4 w1 w2 w3 w4"}));
}

// After the speech the room gets louder and its hiss makes words: they are no new speech, so no
// partial shows them; the final still carries everything the decoder heard.
TEST_F(Pipeline, ARoomThatGetsLouderAfterTheSpeechMakesNoPartial) {
  EXPECT_EQ(
      lines(joined({faint(0.5), voiced(1.0, 8000, 1), faint(1.5), hissAt(3.0, -40), faint(0.5)})),
      (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4",
             "F:w1 w2 w3 w4 n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12"}));
}

// Words the decoder made of a louder room before anyone spoke are dropped once it hears the room
// as no speech, and do not lead the speech that follows.
TEST_F(Pipeline, WordsOfTheRoomBeforeSpeechAreDropped) {
  EXPECT_EQ(
      lines(joined({faint(0.5), hissAt(3.0, -40), faint(1.0), voiced(1.0, 8000, 1), faint(2.0)})),
      (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_EQ(engine.calls.at(1), "end: n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12");
}

// Between exact digital zeros (a noise-gated microphone, a sink's monitor) there is no room to
// rise over: a soft reply is speech, and so is a whispered (unvoiced) word before a sentence.
// Their words reach the partials and the final.
TEST_F(Pipeline, SoftSpeechBetweenDigitalZerosIsCaptioned) {
  using testaudio::sound;
  using testaudio::zeros;
  EXPECT_EQ(lines(joined({zeros(1.0), voiced(0.6, 600, 1), zeros(2.0)})), (Lines{"P:n1", "F:n1"}));
  EXPECT_EQ(lines(joined({zeros(1.0), sound(0.6, 900, true, 4), zeros(0.6), voiced(1.0, 8000, 2),
                          zeros(2.0)})),
            (Lines{"P:n1 n2", "P:n1 n2 w1", "P:n1 n2 w1 w2", "P:n1 n2 w1 w2 w3",
                   "P:n1 n2 w1 w2 w3 w4", "F:n1 n2 w1 w2 w3 w4"}));
}

// A fresh decoder whose first speech is a held vowel: the speech test passes on it, but it has no
// rise and fall for the cold start to start from. The cold start starts from the next phrase and
// decodes that once more; the vowel's words, in a segment of their own before it, stay.
TEST_F(Pipeline, DecodingTheFirstSpeechOnceMoreKeepsTheSegmentsBeforeIt) {
  options = SphinxOptions{};
  const Lines got = lines(joined(
      {faint(0.5), testaudio::vowel(0.6, 3000), faint(1.2), voiced(2.5, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "F:w1 w2 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10") << ::testing::PrintToString(got);
  // The second phrase was decoded once more, on the decoder's own search.
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "search wide"), 1)
      << ::testing::PrintToString(engine.calls);
}

// A fresh decoder whose first speech is a long held vowel that runs straight into a phrase: the
// cold start keeps at most 3 s, so the kept audio begins inside the vowel's segment. Decoding
// from there once more would lose the vowel's first words: the normalisation alone starts from
// the speech.
TEST_F(Pipeline, NoDecodingOnceMoreOverWordsBeforeTheKeptAudio) {
  options = SphinxOptions{};
  const Lines got =
      lines(joined({faint(0.5), testaudio::vowel(3.6, 3000), voiced(2.0, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(got.empty());
  // A word each quarter second of the vowel and of the phrase.
  EXPECT_EQ(std::count(got.back().begin(), got.back().end(), ' ') + 1, 22) << got.back();
  EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "normalise 153"),
            engine.calls.end())
      << ::testing::PrintToString(engine.calls);
}

// A fresh decoder: its first speech is decoded on the narrow search for its partials while the
// cold start listens; after 1.5 s of it the normalisation starts from it, and the speech kept
// from just before its onset is decoded once more on the decoder's own search, in place of what
// was decoded so far. Decoding its 3 s once more at the end of audio would take more than the
// second pass's budget, so the final is this pass's. The next task finds the decoder warm.
TEST_F(Pipeline, AFreshDecoderStartsFromItsFirstSpeechAndDecodesItOnceMore) {
  options = SphinxOptions{};
  EXPECT_EQ(lines(joined({faint(0.5), voiced(2.5, 8000, 1), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "P:w1 w2 w3 w4 w5",
                   "P:w1 w2 w3 w4 w5 w6 w7", "P:w1 w2 w3 w4 w5 w6 w7 w8",
                   "P:w1 w2 w3 w4 w5 w6 w7 w8 w9", "F:w1 w2 w3 w4 w5 w6 w7 w8 w9"}));
  EXPECT_EQ(engine.calls,
            (Lines{"search narrow", "start", "end: w1 w2 w3 w4 w5", "normalise 153", "search wide",
                   "start", "end: w1 w2 w3 w4 w5 w6 w7 w8 w9", "start", "end: "}));
  engine.calls.clear();
  EXPECT_EQ(lines(joined({faint(0.5), voiced(1.0, 8000, 2), faint(2.0)})),
            (Lines{"P:w1", "P:w1 w2", "P:w1 w2 w3", "P:w1 w2 w3 w4", "F:w1 w2 w3 w4"}));
  EXPECT_EQ(engine.calls, (Lines{"start", "end: w1 w2 w3 w4", "start", "end: "}));
}

// A decoder's first task, as one-shot mode has: speech, then the rest of the listening time. At
// the end of audio the speech alone, from just before its onset to just after its last words, is
// decoded once more on the decoder's own search, when that fits in the budget at the pace it
// is counted at; the final is that pass's text. A later task, on a warm decoder, has none.
TEST_F(Pipeline, AFreshDecodersSpeechIsDecodedOnceMoreAtTheEndWhenThereIsTheTime) {
  const auto passes = [](const ScriptedEngine& engine) {
    return std::count(engine.calls.begin(), engine.calls.end(), "end: w1 w2 w3 w4");
  };
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(1.0, 8000, 1), faint(6.0)});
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
    ScriptedEngine caseEngine(caseClock);
    SphinxOptions caseOptions = warm();
    caseOptions.secondPass.budgetSecs = c.budgetSecs;
    SphinxPipeline pipeline(caseEngine, caseClock, caseOptions);
    ScriptedInput input(caseClock, true);
    input.play(audio);
    if (c.goesOnAfterSecs >= 0) input.goOnAfterEnd(c.goesOnAfterSecs);
    const std::vector<Report> reports = run(pipeline, caseClock, input);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4");
    EXPECT_EQ(passes(caseEngine), c.passes) << ::testing::PrintToString(caseEngine.calls);
    EXPECT_LE(reports.back().at, c.finalBySecs);

    caseEngine.calls.clear();
    ScriptedInput later(caseClock, true);
    later.play(audio);
    pipeline.run(later, [](std::optional<RecognitionResult>, std::optional<RecognitionError>) {});
    EXPECT_EQ(passes(caseEngine), 1) << ::testing::PrintToString(caseEngine.calls);
  }

  // The core gets busy as the audio ends: the pass, begun in time, would take 4.4 s. It is given
  // up once its 1.5 s are gone, and the first pass's final goes out.
  options = warm();
  options.secondPass.budgetSecs = 1.5;
  engine.busyFromSecs = 7.5;
  engine.busySecsPerAudioSec = 2.0;
  ScriptedInput input(clock, true);
  input.play(audio);
  const std::vector<Report> reports = run(input);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4");
  EXPECT_LE(reports.back().at, 7.5 + 1.5 + 0.55);  // and a piece of the pass
  EXPECT_EQ(passes(engine), 1) << ::testing::PrintToString(engine.calls);

  // The budget counts from the end of audio, whatever the end took before the pass. Here the
  // speaker is still speaking when the listening ends, so the cold start decodes the first
  // speech once more only then, on a slow core: about 1 s. What is left is too little for the
  // pass, and the final goes out within the budget.
  {
    ManualClock caseClock;
    ScriptedEngine caseEngine(caseClock);
    caseEngine.secsPerAudioSec = 0.6;
    SphinxOptions caseOptions;
    caseOptions.secondPass.budgetSecs = 1.5;
    SphinxPipeline pipeline(caseEngine, caseClock, caseOptions);
    ScriptedInput caseInput(caseClock, true);
    const std::vector<std::int16_t> speaking = joined({faint(0.5), voiced(1.2, 8000, 1)});
    caseInput.play(speaking);
    const std::vector<Report> reports = run(pipeline, caseClock, caseInput);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().line[0], 'F');
    const double endSecs = static_cast<double>(speaking.size()) / kSphinxSampleRate;
    EXPECT_LE(reports.back().at, endSecs + 1.5) << ::testing::PrintToString(caseEngine.calls);
  }

  // A pass that hears no words, or whose decoder fails, leaves the first pass's words as the
  // final.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the decoder fails in the pass" : "the pass hears no words");
    ManualClock caseClock;
    ScriptedEngine caseEngine(caseClock);
    // The first pass has two segments, the speech and the quiet after its pause; the pass is
    // the third.
    (fails ? caseEngine.failsFromUtterance : caseEngine.deafFromUtterance) = 3;
    SphinxPipeline pipeline(caseEngine, caseClock, options);
    ScriptedInput caseInput(caseClock, true);
    caseInput.play(audio);
    std::vector<std::string> finals;
    pipeline.run(caseInput,
                 [&](std::optional<RecognitionResult> result, std::optional<RecognitionError>) {
                   ASSERT_TRUE(result.has_value());
                   if (result->isFinal) finals.push_back(result->text);
                 });
    EXPECT_EQ(finals, std::vector<std::string>{"w1 w2 w3 w4"});
    EXPECT_EQ(std::count(caseEngine.calls.begin(), caseEngine.calls.end(), "start"), 3)
        << ::testing::PrintToString(caseEngine.calls);
  }
}

// On a core too busy for the decoder's own search, decoding falls behind the speech; the narrow
// search takes over, catches up, and the final comes right after the end of audio. Without it
// the audio waits longer and longer.
TEST_F(Pipeline, ABusyCoreSwitchesToTheNarrowSearchAndKeepsUp) {
  std::vector<std::int16_t> speaking = faint(0.5);
  for (unsigned phrase = 0; phrase < 6; ++phrase) {
    speaking = joined({speaking, voiced(1.0, 8000, phrase), faint(0.5)});
  }
  speaking = joined({speaking, faint(2.0)});
  const double audioSecs = static_cast<double>(speaking.size()) / kSphinxSampleRate;
  for (bool narrow : {true, false}) {
    SCOPED_TRACE(narrow ? "narrow search" : "own search only");
    ManualClock busy;
    ScriptedEngine slow(busy);
    slow.secsPerAudioSec = 1.3;
    slow.narrowSearch = narrow;
    SphinxPipeline pipeline(slow, busy, warm());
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
TEST_F(Pipeline, AFreshDecoderFarBehindDoesNotDecodeItsFirstSpeechAgain) {
  options = SphinxOptions{};
  ScriptedInput input(clock, true);
  input.play(joined({faint(0.5), voiced(3.0, 8000, 1), faint(2.0)}));
  clock.advance(4.0, 0);
  const std::vector<Report> reports = run(input);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line[0], 'F');
  // Normalised in the middle of the utterance, which goes on: not ended and started anew.
  const auto normalised =
      std::find_if(engine.calls.begin(), engine.calls.end(),
                   [](const std::string& call) { return call.rfind("normalise", 0) == 0; });
  ASSERT_NE(normalised, engine.calls.end()) << ::testing::PrintToString(engine.calls);
  ASSERT_NE(normalised, engine.calls.begin());
  EXPECT_EQ(*(normalised - 1), "start") << ::testing::PrintToString(engine.calls);
}

TEST_F(Pipeline, AFreshDecoderBehindTheAudioStartsFromItsFirstSpeechWithoutDecodingItAgain) {
  options = SphinxOptions{};
  engine.secsPerAudioSec = 1.3;
  const Lines seen = lines(joined({faint(0.5), voiced(3.0, 8000, 1), faint(2.0)}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "F:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11");
  EXPECT_EQ(engine.calls, (Lines{"search narrow", "start", "normalise 153",
                                 "end: w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11", "search wide", "start",
                                 "end: ", "search narrow", "start", "end: "}));
}

// Speech without a pause, as in loud hiss, and decoding falls behind: the narrow search takes
// over inside it, at a moment that is not quiet, rather than after the speech.
TEST_F(Pipeline, FallingBehindInSpeechWithoutPausesSwitchesInsideIt) {
  engine.secsPerAudioSec = 1.3;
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
  EXPECT_GT(engine.narrowSecs, 6.0);  // most of the speech
}

// Once the core is free again, decoding catches up and the decoder's own search comes back at the
// next segment.
TEST_F(Pipeline, DecodingThatCaughtUpGoesBackToTheOwnSearch) {
  std::vector<std::int16_t> speaking = faint(0.5);
  for (unsigned phrase = 0; phrase < 4; ++phrase) {
    speaking = joined({speaking, voiced(1.0, 8000, phrase), faint(0.5)});
  }
  speaking = joined({speaking, faint(2.0)});
  engine.secsPerAudioSec = 1.3;
  lines(speaking);
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "search narrow"), 1);
  engine.calls.clear();
  engine.secsPerAudioSec = 0.2;
  lines(speaking);
  EXPECT_EQ(engine.calls.at(2), "search wide");
}

// In loud steady hiss the suppressor lowers the room under the decoder's voice activity, and the
// hiss around the speech no longer makes words of its own; with it off, it does.
TEST_F(Pipeline, LoudHissIsLoweredBeforeDecoding) {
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
  for (double suppressDb : {0.0, SuppressorOptions{}.suppressDb}) {
    ManualClock clock;
    ScriptedEngine engine(clock);
    SphinxOptions options = warm();
    options.suppressor.suppressDb = suppressDb;
    SphinxPipeline pipeline(engine, clock, options);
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

// Hiss alone makes words in the decoder, but no caption: the speech test never passes.
TEST_F(Pipeline, HissAloneIsNoCaption) {
  EXPECT_EQ(lines(hissAt(5.0, -40)), (Lines{"E:1110"}));
  ASSERT_EQ(engine.calls.size(), 2u);
  EXPECT_EQ(engine.calls[1].rfind("end: n1 n2 n3", 0), 0u) << engine.calls[1];
}

// The switches that take a policy out, for measuring what it keeps from the reports: without
// the speech test hiss alone is a caption (its partials stop once no speech-like sound came for
// a second), and without leaving segments out by their time the words of a louder room before
// the speech lead its text.
TEST_F(Pipeline, APolicySwitchedOffLetsTheRoomThrough) {
  struct Case {
    const char* name;
    void (*off)(SphinxOptions&);
    std::vector<std::int16_t> audio;
    Lines expected;
  };
  const Case cases[] = {
      {"no speech test", [](SphinxOptions& o) { o.speechTest.waitsForSpeech = false; },
       hissAt(5.0, -40),
       Lines{"P:n1", "P:n1 n2", "P:n1 n2 n3",
             "F:n1 n2 n3 n4 n5 n6 n7 n8 n9 n10 n11 n12 n13 n14 n15 n16 n17 n18 n19 n20"}},
      {"no room words left out", [](SphinxOptions& o) { o.segmenter.leaveOutBeforeOnset = false; },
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
    SphinxOptions switched = warm();
    c.off(switched);
    ManualClock caseClock;
    ScriptedEngine caseEngine{caseClock};
    SphinxPipeline pipeline(caseEngine, caseClock, switched);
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

// How a task ends when its audio does not: a cancel reports only that, a lost capture the words
// heard so far or, with none, that the input went away.
TEST_F(Pipeline, CancelledAndLostTasksEndAsTheyShould) {
  ScriptedInput cancelled(clock, true);
  cancelled.play(joined({faint(0.5), voiced(3.0, 8000, 1)}), 4096, false);
  cancelled.cancelAt(2.0);
  const std::vector<Report> reports = run(cancelled);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "E:216");
  EXPECT_NEAR(reports.back().at, 2.0, 0.3);  // within a buffer of the cancel
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].line[0], 'P');

  // A fresh decoder on a slow core: its first speech is decoded once more from about 1.9 s to
  // 3.7 s on the clock. A cancel meanwhile is noticed within a piece of it.
  options = SphinxOptions{};
  ManualClock slowClock;
  ScriptedEngine slow(slowClock);
  slow.secsPerAudioSec = 0.8;
  SphinxPipeline fresh(slow, slowClock, options);
  ScriptedInput replaying(slowClock, true);
  replaying.play(joined({faint(0.5), voiced(4.0, 8000, 1)}), 4096, false);
  replaying.cancelAt(2.3);
  std::vector<Report> replayReports;
  fresh.run(replaying,
            [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
              replayReports.push_back(
                  {result ? "P" : "E:" + std::to_string(error->code), slowClock.nowSecs()});
            });
  ASSERT_FALSE(replayReports.empty());
  EXPECT_EQ(replayReports.back().line, "E:216");
  EXPECT_LE(replayReports.back().at, 2.3 + 0.25);
  EXPECT_NE(std::find(slow.calls.begin(), slow.calls.end(), "normalise 153"), slow.calls.end());

  // The same when the audio ends with the first speech, so that it is decoded once more at the end
  // of audio: the cancel ends the task with no final. No second pass follows, which would notice
  // the cancel too.
  ManualClock endClock;
  ScriptedEngine ending(endClock);
  ending.secsPerAudioSec = 0.8;
  SphinxOptions noPass = options;
  noPass.secondPass.budgetSecs = 0;
  SphinxPipeline atTheEnd(ending, endClock, noPass);
  ScriptedInput short_(endClock, true);
  short_.play(joined({faint(0.5), voiced(1.0, 8000, 3)}));
  short_.cancelAt(2.0);
  const std::vector<Report> endReports = run(atTheEnd, endClock, short_);
  ASSERT_FALSE(endReports.empty());
  EXPECT_EQ(endReports.back().line, "E:216");
  EXPECT_LE(endReports.back().at, 2.0 + 0.25);
  EXPECT_NE(std::find(ending.calls.begin(), ending.calls.end(), "search wide"), ending.calls.end())
      << ::testing::PrintToString(ending.calls);

  // A cancel while the speech is decoded once more at the end of audio (6.5 s on the clock; a
  // second of speech at 0.8 s a second): no final, within a piece of the pass.
  options = warm();
  options.secondPass.budgetSecs = 3.0;
  ManualClock passClock;
  ScriptedEngine passing(passClock);
  passing.secsPerAudioSec = 0.8;
  SphinxPipeline secondPass(passing, passClock, options);
  ScriptedInput listening(passClock, true);
  listening.play(joined({faint(0.5), voiced(1.0, 8000, 1), faint(5.0)}));
  listening.cancelAt(6.9);
  const std::vector<Report> passReports = run(secondPass, passClock, listening);
  ASSERT_FALSE(passReports.empty());
  EXPECT_EQ(passReports.back().line, "E:216");
  EXPECT_LE(passReports.back().at, 6.9 + 0.25);
  EXPECT_EQ(std::count(passing.calls.begin(), passing.calls.end(), "end: w1 w2 w3 w4"), 1)
      << ::testing::PrintToString(passing.calls);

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
