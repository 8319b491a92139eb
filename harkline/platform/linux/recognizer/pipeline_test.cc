#include "harkline/platform/linux/recognizer/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/testing/manual_clock.h"
#include "harkline/platform/linux/recognizer/testing/scripted_input.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"
#include "harkline/platform/linux/recognizer/testing/window_engine.h"

namespace harkline {
namespace {

using scripted::ManualClock;
using scripted::ScriptedInput;
using scripted::WindowEngine;
using testaudio::faint;
using testaudio::joined;
using testaudio::voiced;

using Lines = std::vector<std::string>;

// The pipeline on an engine that decodes a window of audio again and again, as a neural model
// does, on a manual clock: each task's reports as "P:<text>", "F:<text>" or "E:<code>", and when
// each came.
class WindowPipeline : public ::testing::Test {
 protected:
  struct Report {
    std::string line;
    double at;
  };

  std::vector<Report> run(ScriptedInput& input) {
    Pipeline pipeline(engine, clock, options);
    std::vector<Report> reports;
    pipeline.run(
        input, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
          reports.push_back({result ? (result->isFinal ? "F:" : "P:") + result->text
                                    : "E:" + std::to_string(error->code),
                             clock.nowSecs()});
        });
    return reports;
  }

  std::vector<Report> run(const std::vector<std::int16_t>& audio, bool partials = true) {
    ScriptedInput input(clock, partials);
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

  bool called(const std::string& call) const {
    return std::find(engine.calls.begin(), engine.calls.end(), call) != engine.calls.end();
  }

  PipelineOptions options;
  ManualClock clock;
  WindowEngine engine{clock};
};

// Partials come at each step while the speaker speaks; the final is decoded at the pause, before
// the audio ends, and goes out as soon as it does.
TEST_F(WindowPipeline, PartialsAtEachStepAndTheFinalDecodedAtThePause) {
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1), faint(2.5)});
  const std::vector<Report> reports = run(audio);
  const Lines lines = linesOf(reports);
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.front(), "P:w1");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i][0], 'P') << i;
  EXPECT_EQ(lines.back(), "F:w1 w2 w3 w4 w5 w6 w7 w8");
  EXPECT_NEAR(reports.back().at, secsOf(audio), 0.01);
  EXPECT_TRUE(called("final kept")) << ::testing::PrintToString(engine.calls);
}

// Speech comes again after the pause at which the final was decoded: that final is dropped, and
// the one decoded at the next pause carries both phrases.
TEST_F(WindowPipeline, SpeechAfterThePauseDropsTheFinalBegunThere) {
  const std::vector<Report> reports =
      run(joined({faint(0.5), voiced(1.0, 8000, 1), faint(1.0), voiced(1.0, 8000, 2), faint(2.0)}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line, "F:w1 w2 w3 w4 w5 w6 w7 w8");
  const auto at = [this](const std::string& call) {
    return std::find(engine.calls.begin(), engine.calls.end(), call) - engine.calls.begin();
  };
  EXPECT_LT(at("final w1 w2 w3 w4"), at("final dropped")) << ::testing::PrintToString(engine.calls);
  EXPECT_LT(at("final dropped"), at("final w1 w2 w3 w4 w5 w6 w7 w8"));
  EXPECT_TRUE(called("final kept"));
}

// A speaker still speaking when the audio ends, on a core where a decode of the window takes
// most of a second: the partial decode under way gives way at once, and the final follows it.
TEST_F(WindowPipeline, APartialDecodeGivesWayWhenTheFinalIsDue) {
  engine.secsPerAudioSec = 0.4;
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.5, 8000, 1)});
  const std::vector<Report> reports = run(audio);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().line.rfind("F:w1 w2", 0), 0u) << reports.back().line;
  EXPECT_TRUE(called("partial stopped")) << ::testing::PrintToString(engine.calls);
  // The final's own decode, of about 2.8 s of audio, and a slice of the partial before it.
  EXPECT_LE(reports.back().at, secsOf(audio) + 0.05 + 0.4 * 2.8 + 0.1);
}

// The partial decoded as the speaker paused comes late, and the partial filter holds its text;
// when speech comes again, that text goes out with the first buffer that holds the speech, not
// after the decoding that this buffer sets off.
TEST_F(WindowPipeline, AHeldTextGoesOutAsSpeechComesAgain) {
  engine.secsPerAudioSec = 0.2;
  const std::vector<std::int16_t> audio =
      joined({faint(0.5), voiced(2.0, 8000, 1), faint(0.8), voiced(2.0, 8000, 2), faint(2.5)});
  const double again = 0.5 + 2.0 + 0.8;
  const std::vector<Report> reports = run(audio);
  const auto first = std::find_if(reports.begin(), reports.end(), [](const Report& report) {
    return report.line == "P:w1 w2 w3 w4 w5 w6 w7 w8";
  });
  ASSERT_NE(first, reports.end()) << ::testing::PrintToString(linesOf(reports));
  EXPECT_GT(first->at, again);
  EXPECT_LE(first->at, again + 4096.0 / kSampleRate + 0.05);
}

// A cancel while the final is decoded at the end of audio ends the task within a slice of it,
// with no final.
TEST_F(WindowPipeline, ACancelStopsTheDecodeUnderWay) {
  engine.secsPerAudioSec = 1.0;
  const std::vector<std::int16_t> audio = joined({faint(0.5), voiced(2.0, 8000, 1)});
  ScriptedInput input(clock, false);
  input.play(audio);
  const double cancelAt = secsOf(audio) + 0.5;
  input.cancelAt(cancelAt);
  const std::vector<Report> reports = run(input);
  EXPECT_EQ(linesOf(reports), Lines{"E:216"});
  EXPECT_LE(reports.back().at, cancelAt + 0.06);
  EXPECT_TRUE(called("final stopped"));
}

// What reaches the engine: nothing of hiss alone, which the speech detector never passes, and
// only the final when no partials are asked for. A final without words, though the detector
// passed, is no speech.
TEST_F(WindowPipeline, OnlySpeechIsDecodedAndABlankFinalIsNoSpeech) {
  const std::vector<std::int16_t> speech = joined({faint(0.5), voiced(1.0, 8000, 1), faint(2.0)});
  std::vector<double> hiss = testaudio::hiss(4.0, false, 3);
  testaudio::scaleTo(hiss, -40);
  struct Case {
    const char* name;
    std::vector<std::int16_t> audio;
    bool partials;
    bool deaf;
    Lines lines;
    Lines calls;  // the engine's last calls
  };
  const Case cases[] = {
      {"hiss alone", testaudio::pcm(hiss), true, false, {"E:1110"}, {}},
      {"no partials asked for",
       speech,
       false,
       false,
       {"F:w1 w2 w3 w4"},
       {"final w1 w2 w3 w4", "final kept"}},
      {"a model that hears no words", speech, true, true, {"E:1110"}, {"final ", "final kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.calls.clear();
    engine.deaf = c.deaf;
    EXPECT_EQ(linesOf(run(c.audio, c.partials)), c.lines);
    const Lines& calls = engine.calls;
    const std::size_t last = std::min(calls.size(), c.calls.size());
    EXPECT_EQ(Lines(calls.end() - static_cast<std::ptrdiff_t>(last), calls.end()), c.calls);
    const bool partialDecoded =
        std::any_of(calls.begin(), calls.end(),
                    [](const std::string& call) { return call.rfind("partial", 0) == 0; });
    EXPECT_EQ(partialDecoded, c.partials && !c.calls.empty()) << ::testing::PrintToString(calls);
  }
}

}  // namespace
}  // namespace harkline
