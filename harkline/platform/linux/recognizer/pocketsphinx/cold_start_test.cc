#include "harkline/platform/linux/recognizer/pocketsphinx/cold_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/pocketsphinx_decoder.h"
#include "harkline/platform/linux/recognizer/speech_detector.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

constexpr std::size_t kBuffer = 4096;

using testaudio::faint;
using testaudio::joined;
using testaudio::sound;
using testaudio::voiced;

// The real decoder, whose front end the cold start copies; the normalisation it is given is
// recorded on the way (its loudness mean; NaN until it is set).
class Decoder : public SphinxDecoder {
 public:
  Decoder() {
    SphinxOptions options;
    options.catchUp.narrowWhenBehind = false;
    decoder_ = loadPocketsphinxDecoder(options);
  }
  bool loaded() const { return decoder_ != nullptr; }
  double loudnessMean = std::nan("");

  bool hasNarrowSearch() const override { return false; }
  bool selectSearch(bool narrow) override { return decoder_->selectSearch(narrow); }
  bool startUtterance() override { return decoder_->startUtterance(); }
  bool process(const std::int16_t* samples, std::size_t count) override {
    return decoder_->process(samples, count);
  }
  bool endUtterance() override { return decoder_->endUtterance(); }
  std::string hypothesis() override { return decoder_->hypothesis(); }
  bool inSpeech() override { return decoder_->inSpeech(); }
  std::unique_ptr<SphinxFeatures> copyFrontEnd() override { return decoder_->copyFrontEnd(); }
  void setNormalisation(const std::vector<double>& means, std::size_t frames) override {
    loudnessMean = means.at(0);
    decoder_->setNormalisation(means, frames);
  }

 private:
  std::unique_ptr<SphinxDecoder> decoder_;
};

ColdStartOptions after(double speechSecs) {
  ColdStartOptions options;
  options.speechSecs = speechSecs;
  return options;
}

constexpr double kNoTime = 1e9;  // a replay pace no replay fits

// Feeds `audio` in decoder-sized buffers as one task, with the task's speech detector beside it as
// the pipeline has it, then ends the task: the buffer after which the cold start was due (the
// number of buffers when it was due at the end, -1 when it never was).
int feed(ColdStart& start, const std::vector<std::int16_t>& audio, double replayPace = kNoTime) {
  SpeechDetector detector;
  int buffers = 0;
  for (std::size_t at = 0; at < audio.size(); at += kBuffer, ++buffers) {
    std::vector<std::int16_t> buffer(audio.begin() + at,
                                     audio.begin() + std::min(audio.size(), at + kBuffer));
    detector.push(buffer);
    if (start.push(buffer, detector.passed(), replayPace) != ColdStart::Due::kNothing) {
      return buffers;
    }
  }
  return start.flush(detector.passed(), replayPace) != ColdStart::Due::kNothing ? buffers : -1;
}

// The audio handed over by prime() is the end of what was fed up to where it was asked for.
void expectTailOf(const std::vector<std::int16_t>& audio, int due,
                  const std::vector<std::int16_t>& kept) {
  const std::size_t end = std::min(audio.size(), (static_cast<std::size_t>(due) + 1) * kBuffer);
  ASSERT_LE(kept.size(), end);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), audio.begin() + (end - kept.size())));
}

TEST(ColdStart, KeepsTheFirstSpeechAndAsksToStartOnceEnoughOfItHasCome) {
  Decoder ps;
  ASSERT_TRUE(ps.loaded());
  ColdStart start(ps, after(0.5));
  EXPECT_TRUE(start.listening());
  // 2 s of room, then 3 s of speech-like sound from 2.0 s (sample 32000).
  const auto audio = joined({faint(2.0), voiced(3.0, 8000, 1), faint(1.0)});
  const int due = feed(start, audio);
  // Not before half a second of the speech has come, and not much later.
  ASSERT_GE(due, 0);
  EXPECT_GE((due + 1) * kBuffer, 32000u + 8000u);
  EXPECT_LE(due * kBuffer, 32000u + 16000u);
  const double keptSecs = start.keptSecs();
  std::vector<std::int16_t> kept = start.prime();
  EXPECT_DOUBLE_EQ(keptSecs, static_cast<double>(kept.size()) / kSampleRate);
  expectTailOf(audio, due, kept);
  // From a little before the speech's start, and bounded: twice the speech it waits for, half a
  // second before it, plus a buffer.
  EXPECT_GE(kept.size(), (due + 1) * kBuffer - 32000u + 1600u);
  EXPECT_LE(kept.size(), 2 * 8000 + 8000 + kBuffer);
  EXPECT_TRUE(start.primed());
  EXPECT_FALSE(std::isnan(ps.loudnessMean));
  // Listening has ended: the rest asks for nothing and keeps nothing.
  EXPECT_FALSE(start.listening());
  EXPECT_EQ(start.push(voiced(2.0, 8000, 2), true, 0), ColdStart::Due::kNothing);
  EXPECT_EQ(start.flush(true, 0), ColdStart::Due::kNothing);
  EXPECT_EQ(start.keptSecs(), 0);
}

TEST(ColdStart, TheNormalisationStartsFromTheLoudnessOfTheSpeechNotOfTheRoom) {
  // Over the same room, speech 18 dB quieter starts from a clearly lower loudness mean (the front
  // end's first cepstral value moves by about 0.41 a dB, 7.4 for 18 dB).
  double means[2] = {};
  for (int quiet : {0, 1}) {
    Decoder ps;
    ASSERT_TRUE(ps.loaded());
    ColdStart start(ps, after(0.5));
    const auto audio = joined({faint(2.0), voiced(2.0, quiet ? 1000 : 8000, 1)});
    ASSERT_GE(feed(start, audio), 0);
    start.prime();
    ASSERT_TRUE(start.primed());
    means[quiet] = ps.loudnessMean;
  }
  EXPECT_GT(means[0] - means[1], 5.0);
}

TEST(ColdStart, OnlySpeechAsksToStart) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> audio;
    bool due;
  };
  const Case cases[] = {
      // Short speech ends the task before enough has come, and is enough to start from.
      {"0.3 s of speech", joined({faint(2.0), voiced(0.3, 8000, 4)}), true},
      {"a click", joined({faint(2.0), sound(0.03, 8000, true, 4)}), false},
      {"a room", faint(6.0), false},
      {"a louder room", sound(6.0, 1000, false, 5), false},
      // Its frames rise as speech does, but it is no speech to the speech detector.
      {"a room that gets louder", joined({faint(2.0), sound(4.0, 1000, false, 5)}), false},
  };
  for (const Case& c : cases) {
    Decoder ps;
    ASSERT_TRUE(ps.loaded());
    ColdStart start(ps, after(1.0));
    const int due = feed(start, c.audio);
    EXPECT_EQ(due >= 0, c.due) << c.what;
    if (due >= 0) {
      const std::vector<std::int16_t> kept = start.prime();
      expectTailOf(c.audio, due, kept);
      EXPECT_GE(kept.size(), 4800u + 1600u) << c.what;  // the whole of the speech and before
    }
    EXPECT_EQ(start.primed(), c.due) << c.what;
    EXPECT_EQ(!std::isnan(ps.loudnessMean), c.due) << c.what;
  }
}

TEST(ColdStart, WhatIsKeptWhenATaskIsGivenUpIsDropped) {
  Decoder ps;
  ASSERT_TRUE(ps.loaded());
  ColdStart start(ps, after(1.0));
  ASSERT_EQ(feed(start, faint(2.0)), -1);
  EXPECT_EQ(start.push(voiced(0.5, 8000, 1), true, kNoTime), ColdStart::Due::kNothing);
  EXPECT_GT(start.keptSecs(), 0.4);
  start.forget();
  EXPECT_EQ(start.keptSecs(), 0);
  // The next task starts from its own speech, not from the last one's: a click is too little
  // alone, and the half second given up would have been enough.
  EXPECT_EQ(feed(start, joined({faint(0.5), sound(0.03, 8000, true, 2)})), -1);
  EXPECT_FALSE(start.primed());
}

// The cold start decides its replay from the pace it is given: the kept speech is decoded once
// more when that fits in replaySecs, and otherwise only the normalisation starts from it.
TEST(ColdStart, ReplaysOnlyWhenThereIsTheTime) {
  const auto audio = joined({faint(1.0), voiced(2.0, 8000, 1), faint(0.5)});
  for (double pace : {0.1, 5.0}) {
    Decoder ps;
    ASSERT_TRUE(ps.loaded());
    ColdStart start(ps, after(1.0));
    SpeechDetector detector;
    ColdStart::Due due = ColdStart::Due::kNothing;
    for (std::size_t at = 0; at < audio.size() && due == ColdStart::Due::kNothing; at += kBuffer) {
      std::vector<std::int16_t> buffer(audio.begin() + at,
                                       audio.begin() + std::min(audio.size(), at + kBuffer));
      detector.push(buffer);
      due = start.push(buffer, detector.passed(), pace);
    }
    // About 1.5 s kept against 2 s of time: a tenth of real time fits, five times does not.
    ASSERT_GT(start.keptSecs(), 1.0);
    EXPECT_EQ(due, pace < 1 ? ColdStart::Due::kReplay : ColdStart::Due::kPrime) << pace;
  }
}

TEST(ColdStart, OffNeverAsks) {
  Decoder ps;
  ASSERT_TRUE(ps.loaded());
  ColdStart start(ps, after(0));
  EXPECT_EQ(feed(start, joined({faint(0.5), voiced(2.0, 8000, 1)})), -1);
  EXPECT_EQ(start.keptSecs(), 0);
  EXPECT_FALSE(start.primed());
  EXPECT_FALSE(start.listening());
  EXPECT_TRUE(std::isnan(ps.loudnessMean));
}

}  // namespace
}  // namespace harkline
