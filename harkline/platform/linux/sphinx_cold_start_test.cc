#include "harkline/platform/linux/sphinx_cold_start.h"

#include <gtest/gtest.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "harkline/platform/linux/sphinx_front_end.h"
#include "harkline/platform/linux/sphinx_test_audio.h"

namespace harkline {
namespace {

constexpr std::size_t kBuffer = 4096;

using testaudio::faint;
using testaudio::joined;
using testaudio::sound;

struct FreeDecoder {
  void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using Decoder = std::unique_ptr<ps_decoder_t, FreeDecoder>;

Decoder freshDecoder() { return Decoder(loadSphinxDecoder({}, false)); }

double loudnessMean(ps_decoder_t* ps) { return ps_get_feat(ps)->cmn_struct->cmn_mean[0]; }

// What the decoder is handed for each of `audio`'s engine-sized buffers, then at the end.
struct Handed {
  std::vector<std::vector<std::int16_t>> perBuffer;
  std::vector<std::int16_t> atEnd;
  std::vector<std::int16_t> all() const {
    std::vector<std::int16_t> out;
    for (const auto& part : perBuffer) out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), atEnd.begin(), atEnd.end());
    return out;
  }
};

Handed feed(SphinxColdStart& start, const std::vector<std::int16_t>& audio) {
  Handed handed;
  for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
    std::vector<std::int16_t> buffer(audio.begin() + at,
                                     audio.begin() + std::min(audio.size(), at + kBuffer));
    handed.perBuffer.push_back(start.push(buffer));
  }
  handed.atEnd = start.flush();
  return handed;
}

TEST(ColdStart, HoldsTheFirstSpeechUntilEnoughHasComeAndLosesNothing) {
  Decoder ps = freshDecoder();
  ASSERT_NE(ps, nullptr);
  const double builtIn = loudnessMean(ps.get());
  SphinxColdStart start(ps.get(), 0.5);
  // 2 s of room, then 3 s of speech-like sound: once the front end has learnt the room, the room
  // passes buffer by buffer; the first speech is held (some buffer hands over nothing), then all
  // of it comes at once and the rest passes as it comes.
  const auto audio = joined({faint(2.0), sound(3.0, 8000, true, 1), faint(1.0)});
  const Handed handed = feed(start, audio);
  EXPECT_EQ(handed.perBuffer[6].size(), kBuffer);  // 1.5 to 1.8 s
  std::size_t held = 0, released = 0;
  for (std::size_t i = 8; i < handed.perBuffer.size(); ++i) {
    if (handed.perBuffer[i].empty() && released == 0) ++held;
    if (handed.perBuffer[i].size() > kBuffer && released == 0) released = i;
  }
  EXPECT_GE(held, 1u);
  ASSERT_GT(released, 0u);
  // The hold is bounded: twice the speech it waits for, plus a buffer.
  EXPECT_LE(handed.perBuffer[released].size(), 2 * 8000 + kBuffer);
  for (std::size_t i = released + 1; i < handed.perBuffer.size(); ++i) {
    EXPECT_EQ(handed.perBuffer[i].size(), std::min(kBuffer, audio.size() - i * kBuffer)) << i;
  }
  EXPECT_EQ(handed.all(), audio);
  EXPECT_TRUE(start.primed());
  EXPECT_NE(loudnessMean(ps.get()), builtIn);
}

TEST(ColdStart, TheNormalisationStartsFromTheLoudnessOfTheSpeechNotOfTheRoom) {
  // Over the same room, speech 18 dB quieter starts from a clearly lower loudness mean (the front
  // end's first cepstral value moves by about 0.41 a dB, 7.4 for 18 dB).
  double means[2] = {};
  for (int quiet : {0, 1}) {
    Decoder ps = freshDecoder();
    ASSERT_NE(ps, nullptr);
    SphinxColdStart start(ps.get(), 0.5);
    const auto audio = joined({faint(2.0), sound(2.0, quiet ? 1000 : 8000, true, 1)});
    feed(start, audio);
    ASSERT_TRUE(start.primed());
    means[quiet] = loudnessMean(ps.get());
  }
  EXPECT_GT(means[0] - means[1], 5.0);
}

TEST(ColdStart, OnlySpeechSetsTheNormalisationAndEverySampleIsHandedOver) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> audio;
    bool primed;
  };
  const Case cases[] = {
      // Short speech ends the task while held: handed over at the end, and enough to start from.
      {"0.3 s of speech", joined({faint(2.0), sound(0.3, 8000, true, 4)}), true},
      {"a click", joined({faint(2.0), sound(0.03, 8000, true, 4)}), false},
      {"a room", faint(6.0), false},
      {"a louder room", sound(6.0, 1000, false, 5), false},
  };
  for (const Case& c : cases) {
    Decoder ps = freshDecoder();
    ASSERT_NE(ps, nullptr);
    const double builtIn = loudnessMean(ps.get());
    SphinxColdStart start(ps.get(), 1.0);
    const Handed handed = feed(start, c.audio);
    EXPECT_EQ(handed.all(), c.audio) << c.what;
    EXPECT_EQ(start.primed(), c.primed) << c.what;
    EXPECT_EQ(loudnessMean(ps.get()) != builtIn, c.primed) << c.what;
  }
}

TEST(ColdStart, WhatIsHeldWhenATaskIsGivenUpIsDropped) {
  Decoder ps = freshDecoder();
  ASSERT_NE(ps, nullptr);
  SphinxColdStart start(ps.get(), 1.0);
  feed(start, faint(2.0));
  EXPECT_TRUE(start.push(sound(0.5, 8000, true, 1)).empty());
  start.forget();
  // The next task gets its own audio and nothing of the last one's.
  const auto next = faint(2.0);
  EXPECT_EQ(feed(start, next).all(), next);
}

TEST(ColdStart, OffPassesEverySampleAsItComes) {
  Decoder ps = freshDecoder();
  ASSERT_NE(ps, nullptr);
  const double builtIn = loudnessMean(ps.get());
  SphinxColdStart start(ps.get(), 0);
  const auto audio = joined({faint(0.5), sound(2.0, 8000, true, 1)});
  const Handed handed = feed(start, audio);
  for (std::size_t i = 0; i < handed.perBuffer.size(); ++i) {
    EXPECT_EQ(handed.perBuffer[i].size(), std::min(kBuffer, audio.size() - i * kBuffer));
  }
  EXPECT_TRUE(handed.atEnd.empty());
  EXPECT_EQ(handed.all(), audio);
  EXPECT_FALSE(start.primed());
  EXPECT_EQ(loudnessMean(ps.get()), builtIn);
}

}  // namespace
}  // namespace harkline
