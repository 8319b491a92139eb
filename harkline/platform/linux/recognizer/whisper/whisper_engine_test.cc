#include "harkline/platform/linux/recognizer/whisper/whisper_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/pipeline.h"
#include "harkline/platform/linux/recognizer/testing/manual_clock.h"
#include "harkline/platform/linux/recognizer/testing/scripted_input.h"
#include "harkline/platform/linux/recognizer/testing/scripted_whisper.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using scripted::ManualClock;
using scripted::ScriptedInput;
using scripted::ScriptedWhisper;
using testaudio::faint;
using testaudio::joined;
using testaudio::voiced;
using testaudio::zeros;

using Lines = std::vector<std::string>;

// The pipeline on the Whisper engine over a scripted model on a manual clock: each task's
// reports as "P:<text>", "F:<text>" or "E:<code>", and when each came.
class WhisperPipeline : public ::testing::Test {
 protected:
  struct Report {
    std::string line;
    double at;
  };

  // The engine owns its model; the fixture's stays the test's to set and to read.
  struct Lent : WhisperModel {
    explicit Lent(WhisperModel& model) : model(model) {}
    Decoded decode(const std::vector<float>& samples, double leastWindowSecs,
                   const std::function<bool()>& stop) override {
      return model.decode(samples, leastWindowSecs, stop);
    }
    WhisperModel& model;
  };

  std::vector<Report> run(ScriptedInput& input) {
    model.decodedSecs.clear();
    model.leastWindows.clear();
    model.leadingZeroSecs.clear();
    model.outcomes.clear();
    WhisperEngine engine(std::make_unique<Lent>(model), options);
    Pipeline pipeline(engine, clock, PipelineOptions{});
    std::vector<Report> reports;
    pipeline.run(
        input, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
          reports.push_back({result ? (result->isFinal ? "F:" : "P:") + result->text
                                    : "E:" + std::to_string(error->code),
                             clock.nowSecs()});
        });
    return reports;
  }

  std::vector<Report> run(const std::vector<std::int16_t>& audio, bool partials = true,
                          bool punctuation = true) {
    ScriptedInput input(clock, partials);
    input.punctuation = punctuation;
    input.play(audio);
    return run(input);
  }

  static Lines linesOf(const std::vector<Report>& reports) {
    Lines out;
    for (const Report& report : reports) out.push_back(report.line);
    return out;
  }

  static double secsOf(const std::vector<std::int16_t>& audio) {
    return static_cast<double>(audio.size()) / kSampleRate;
  }

  static long words(const std::string& line) { return std::count(line.begin(), line.end(), 'w'); }

  long outcomes(const std::string& outcome) const {
    return std::count(model.outcomes.begin(), model.outcomes.end(), outcome);
  }

  WhisperOptions options;
  ManualClock clock;
  ScriptedWhisper model{clock};
};

// While the speaker speaks, the utterance so far is decoded at each step and its text shown;
// the final is decoded at the pause, before the audio ends, and goes out as soon as it does.
TEST_F(WhisperPipeline, PartialsAtEachStepAndTheFinalDecodedAtThePause) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1), faint(2.5)});
  const std::vector<Report> reports = run(audio);
  const Lines lines = linesOf(reports);
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("P:w1", 0), 0u) << lines[i];
    if (i > 0) {
      EXPECT_GT(words(lines[i]), words(lines[i - 1])) << lines[i];
    }
  }
  EXPECT_EQ(lines.back(), "F:w1 w2 w3 w4 w5 w6 w7 w8.");
  EXPECT_NEAR(reports.back().at, secsOf(audio), 0.01);

  // The partials' decodes keep the window short; the final's asks for its own least window.
  ASSERT_GE(model.leastWindows.size(), 2u);
  for (std::size_t i = 0; i + 1 < model.leastWindows.size(); ++i) {
    EXPECT_EQ(model.leastWindows[i], 0.0) << i;
  }
  EXPECT_EQ(model.leastWindows.back(), options.finals.windowSecs);
}

// Once the shown text has words and the speaker has been quiet for untilQuietSecs, no partial
// changes it: a change then would start the program's 1.8 s rule again after the speech. The
// final still has every word.
TEST_F(WhisperPipeline, ShownWordsStandOnceTheSpeakerIsQuiet) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1), faint(2.5)});
  const double speechEnd = 2.5;
  options.partials.stepSecs = 0.1;  // a partial decode under way whenever the speech ends
  model.secsPerAudioSec = 0.15;
  // The last P of a run, in seconds of its audio, and its final.
  const auto run = [&] {
    const double start = clock.nowSecs();
    const std::vector<Report> reports = this->run(audio);
    double at = 0;
    for (const Report& report : reports) {
      if (report.line.rfind("P:", 0) == 0) at = report.at - start;
    }
    return std::make_pair(at, reports.empty() ? std::string() : reports.back().line);
  };
  for (const double quiet : {0.0, 0.2}) {
    options.partials.untilQuietSecs = quiet;
    const auto [lastPartial, final] = run();
    EXPECT_EQ(final, "F:w1 w2 w3 w4 w5 w6 w7 w8.") << quiet;
    EXPECT_LT(lastPartial, speechEnd + quiet + 0.15) << quiet;
  }
  options.partials.untilQuietSecs = 10;
  EXPECT_GT(run().first, speechEnd + 0.35);
}

// A final that hears no words where the partials showed some ends with the words shown: the
// reader saw them, and the final does not take them back.
TEST_F(WhisperPipeline, AFinalWithoutWordsKeepsTheWordsShown) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1), faint(2.5)});
  model.wordlessFromSecs = 2.7;  // the partials' stretches have words, the final's none
  const Lines lines = linesOf(run(audio));
  ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines);
  const std::string& shown = lines[lines.size() - 2];
  ASSERT_EQ(shown.rfind("P:w1", 0), 0u) << shown;
  EXPECT_EQ(lines.back(), "F:" + shown.substr(2));
}

// The utterance's audio begins leadSecs before the speech detector's onset, but takes no more
// than leadInSilenceSecs of digital silence before it.
TEST_F(WhisperPipeline, TheRoomBeforeTheSpeechIsDecodedWithIt) {
  run(joined({faint(2.0), voiced(1.0, 8000, 1), faint(2.5)}));
  ASSERT_FALSE(model.decodedSecs.empty());
  const double inRoom = model.decodedSecs.front();
  EXPECT_EQ(model.leadingZeroSecs.front(), 0.0);
  run(joined({zeros(2.0), voiced(1.0, 8000, 1), zeros(2.5)}));
  ASSERT_FALSE(model.decodedSecs.empty());
  const double inSilence = model.decodedSecs.front();
  EXPECT_NEAR(inRoom - inSilence, options.finals.leadSecs - options.finals.leadInSilenceSecs, 0.02);
  EXPECT_NEAR(model.leadingZeroSecs.front(), options.finals.leadInSilenceSecs, 0.02);
}

// A final that gives no words in its long window is decoded once more in the partials' short one.
TEST_F(WhisperPipeline, AFinalWithNoWordsInItsWindowIsDecodedInAShortOne) {
  model.inLongWindow = " you you you";
  const std::vector<std::int16_t> reply = joined({faint(0.5), voiced(0.5, 8000, 1), faint(2.0)});
  EXPECT_EQ(linesOf(run(reply, false)), Lines{"F:w1 w2."});
  EXPECT_EQ(model.leastWindows, (std::vector<double>{options.finals.windowSecs, 0.0}));
}

// Speech comes again after the pause at which the final was decoded: that final is dropped, and
// the one decoded at the next pause carries both phrases. A decode at a pause that speech
// interrupts stops at once.
TEST_F(WhisperPipeline, SpeechAfterThePauseDropsTheFinalBegunThere) {
  const std::vector<Report> reports =
      run(joined({faint(0.5), voiced(1.0, 8000, 1), faint(0.8), voiced(1.0, 8000, 2), faint(2.0)}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4 w5 w6 w7 w8.");

  // Without partials the decodes are the finals': the one at the first pause runs into the
  // second phrase and stops there, the one at the second pause is the final.
  model.secsPerAudioSec = 1.0;
  const std::vector<Report> slow =
      run(joined({faint(0.5), voiced(1.0, 8000, 1), faint(0.6), voiced(1.0, 8000, 2), faint(4.0)}),
          false);
  ASSERT_FALSE(slow.empty());
  EXPECT_EQ(slow.back().line, "F:w1 w2 w3 w4 w5 w6 w7 w8.");
  EXPECT_EQ(model.outcomes, (Lines{"stopped", "text"}));
}

// A speaker still speaking when the audio ends, on a core where a decode takes most of a
// second: the partial decode under way gives way at once, and the final follows it.
TEST_F(WhisperPipeline, APartialDecodeGivesWayWhenTheAudioEnds) {
  model.secsPerAudioSec = 0.4;
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.5, 8000, 1)});
  const std::vector<Report> reports = run(audio);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line.rfind("F:w1 w2", 0), 0u) << reports.back().line;
  EXPECT_GE(outcomes("stopped"), 1) << ::testing::PrintToString(model.outcomes);
  // The final's own decode of about 2.8 s, and a slice of the partial before it.
  EXPECT_LE(reports.back().at, secsOf(audio) + 0.05 + 0.4 * 2.9 + 0.1);
}

// Speech longer than the longest stretch the model decodes at once, with short breaths: each
// piece is cut at a quiet moment and decoded once its end is known; at the end only the last
// piece is left to decode, and no word is lost or doubled at a cut. Every phrase is 1.5 s loud,
// six words of the scripted model.
TEST_F(WhisperPipeline, LongSpeechIsDecodedInPiecesWithNoWordLostOrDoubled) {
  options.finals.longestSecs = 6.0;
  options.finals.cutSearchSecs = 2.0;
  std::vector<std::int16_t> audio = faint(0.5);
  for (unsigned phrase = 0; phrase < 12; ++phrase) {
    audio = joined({audio, voiced(1.5, 8000, phrase), testaudio::zeros(0.3)});
  }
  audio = joined({audio, faint(1.0)});
  const std::vector<Report> reports = run(audio, false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(words(reports.back().line), 12 * 6) << reports.back().line;
  EXPECT_GE(model.decodedSecs.size(), 4u);
  for (const double secs : model.decodedSecs) EXPECT_LE(secs, 6.0 + 1e-9);
  EXPECT_LE(reports.back().at, secsOf(audio) + 0.05 + 0.1 * 6.0 + 0.01);
}

// Long speech with short pauses: a piece that has grown to pieceSecs ends at the next pause, with
// the final decoded there, which runs on though the speech comes again; the next piece begins
// where it ended. No decode reads much more than pieceSecs, none reaches the longest stretch,
// and no word is lost or doubled. Every phrase is 1.5 s loud, six words of the scripted model.
TEST_F(WhisperPipeline, LongSpeechEndsItsPiecesAtPauses) {
  options.finals.pieceSecs = 4;  // well short of the longest stretch, so that a cut would show
  model.secsPerAudioSec = 0.2;
  std::vector<std::int16_t> audio = faint(0.5);
  for (unsigned phrase = 0; phrase < 12; ++phrase) {
    audio = joined({audio, voiced(1.5, 8000, phrase), faint(0.7)});
  }
  audio = joined({audio, faint(1.5)});
  const std::vector<Report> reports = run(audio);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(words(reports.back().line), 12 * 6) << reports.back().line;
  ASSERT_FALSE(model.decodedSecs.empty());
  const double longest = *std::max_element(model.decodedSecs.begin(), model.decodedSecs.end());
  EXPECT_LT(longest, options.finals.pieceSecs + 1.5 + 0.7 + options.finals.leadSecs)
      << ::testing::PrintToString(model.decodedSecs);
}

// What is no caption: hiss alone is never decoded; a stretch the model itself takes for no
// speech and text that says more than a person can in its time give no line, whatever the model
// wrote, and a model that fails ends the task with a decoder failure.
TEST_F(WhisperPipeline, NothingInventedReachesTheLines) {
  std::vector<double> hiss = testaudio::hiss(4.0, false, 3);
  testaudio::scaleTo(hiss, -40);
  EXPECT_EQ(linesOf(run(testaudio::pcm(hiss))), Lines{"E:1110"});
  EXPECT_TRUE(model.decodedSecs.empty());

  // A syllable-like sound, too soft for the model to make a word of: it writes what it invents.
  model.invented = " Thank you.";
  const std::vector<std::int16_t> soft = joined({faint(0.5), voiced(1.0, 300, 4), faint(2.0)});
  EXPECT_EQ(linesOf(run(soft)), Lines{"E:1110"});
  EXPECT_FALSE(model.decodedSecs.empty());

  const std::vector<std::int16_t> speech = joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)});
  options.guard.wordsPerSec = 1.0;
  EXPECT_EQ(linesOf(run(speech, false)), Lines{"E:1110"});

  // A text the model is unsure of is no caption; a word or two, said alone, may be less sure.
  options = WhisperOptions{};
  model.meanLogProb = (options.guard.leastMeanLogProb + options.guard.leastMeanLogProbOfFew) / 2;
  EXPECT_EQ(linesOf(run(speech, false)), Lines{"E:1110"});
  const std::vector<std::int16_t> reply = joined({faint(0.5), voiced(0.5, 8000, 1), faint(2.0)});
  EXPECT_EQ(linesOf(run(reply, false)), Lines{"F:w1 w2."});
  model.meanLogProb = options.guard.leastMeanLogProbOfFew - 0.1;
  EXPECT_EQ(linesOf(run(reply, false)), Lines{"E:1110"});
  model.meanLogProb = -0.2;

  options = WhisperOptions{};
  model.fails = true;
  EXPECT_EQ(linesOf(run(speech, false)), Lines{"E:1101"});
}

// One-shot mode asks for no punctuation: its final has no sentence marks. Stream mode's texts
// keep them, and a partial that differs only in the mark after its last word is not shown.
TEST_F(WhisperPipeline, PunctuationAsTheRequestAsks) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1), faint(2.5)});
  EXPECT_EQ(linesOf(run(audio, false, false)), Lines{"F:w1 w2 w3 w4 w5 w6 w7 w8"});
  model.marks = {".", "?", "!"};
  options.partials.stepSecs = 0.1;  // decodes that often give the same words
  const Lines lines = linesOf(run(audio, true, true));
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_GT(words(lines[i]), words(lines[i - 1])) << ::testing::PrintToString(lines);
  }
  const char last = lines.back().back();
  EXPECT_TRUE(last == '.' || last == '?' || last == '!') << lines.back();
}

// Showing only the words two decodes in a row agree on: each word shows one decode later than
// the whole text shows it (here the words as the newer decode wrote them, without the mark
// after the older one's last word); once the agreed words have not changed for showWithinSecs,
// the whole text shows.
TEST_F(WhisperPipeline, AgreedWordsOnly) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(3.0, 8000, 1), faint(2.5)});
  const Lines whole = linesOf(run(audio));
  options.partials.agreedOnly = true;
  options.partials.showWithinSecs = 10;
  const Lines agreed = linesOf(run(audio));
  ASSERT_GE(whole.size(), 3u);
  ASSERT_EQ(agreed.size(), whole.size() - 1) << ::testing::PrintToString(agreed);
  for (std::size_t i = 0; i + 1 < agreed.size(); ++i) EXPECT_EQ(agreed[i] + ".", whole[i]);
  EXPECT_EQ(agreed.back(), whole.back());
  options.partials.showWithinSecs = 0;
  EXPECT_EQ(linesOf(run(audio)), whole);
}

// A sound the model made no words of, then a quiet as long as ends an utterance, then speech: the
// speech is decoded apart from it, from a little before its own onset, and is the final.
TEST_F(WhisperPipeline, SpeechAfterAStretchWithNoWordsIsDecodedApartFromIt) {
  model.invented = " Thank you.";  // at a log-probability no guard lets through
  const std::vector<std::int16_t> audio =
      joined({faint(0.5), voiced(0.6, 300, 4), faint(3.0), voiced(0.8, 8000, 1), faint(2.5)});
  const Lines lines = linesOf(run(audio));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "F:w1 w2 w3.");
  ASSERT_FALSE(model.decodedSecs.empty());
  // The speech's 0.8 s, the lead before it and the tail after it; not the 4 s before it.
  EXPECT_LT(model.decodedSecs.back(), 0.8 + options.finals.leadSecs + 0.5);
  // A quiet shorter than that keeps the stretch: the speaker may be going on.
  options.finals.overSecs = 10;
  run(audio);
  EXPECT_GT(model.decodedSecs.back(), 4.0);
}

// Partials the model gives no words for: the final decoded at the pause shows as the partial
// text, so that the program's silence rule can close the utterance.
TEST_F(WhisperPipeline, TheFinalAtThePauseShowsWhenNoPartialHasWords) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)});
  options.partials.firstSecs = 100;  // no partial decode comes before the pause
  const std::vector<Report> reports = run(audio);
  ASSERT_EQ(linesOf(reports), (Lines{"P:w1 w2 w3 w4.", "F:w1 w2 w3 w4."}));
  EXPECT_LT(reports.front().at, secsOf(audio) - 1.0);  // at the pause, not at the end
}

// A cancel while the final is decoded at the end of audio ends the task within a slice of it,
// with no final.
TEST_F(WhisperPipeline, ACancelStopsTheDecodeUnderWay) {
  model.secsPerAudioSec = 1.0;
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1)});
  ScriptedInput input(clock, false);
  input.play(audio);
  const double cancelAt = secsOf(audio) + 0.5;
  input.cancelAt(cancelAt);
  const std::vector<Report> reports = run(input);
  EXPECT_EQ(linesOf(reports), Lines{"E:216"});
  EXPECT_LE(reports.back().at, cancelAt + 0.06);
}

}  // namespace
}  // namespace harkline
