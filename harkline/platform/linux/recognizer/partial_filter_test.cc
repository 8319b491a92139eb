#include "harkline/platform/linux/recognizer/partial_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkline {
namespace {

// Offers texts at the given times, the given seconds after speech-like sound, by decoding that
// began the given seconds behind the audio, whose newest audio was the given seconds after
// speech-like sound (when not given, as the audio decoded), from the given origin; what was
// reported, "-" for nothing.
struct Offer {
  double at;
  std::string text;
  double sinceSpeech = 0;
  double behind = 0.1;
  double newest = -1;
  Origin origin = Origin::kSpeech;
};

constexpr Origin kDecoding = Origin::kDecodingOnceMore;
constexpr Origin kDecoded = Origin::kDecodedOnceMore;

std::vector<std::string> reported(PartialFilter& partials, const std::vector<Offer>& offers) {
  std::vector<std::string> out;
  for (const Offer& offer : offers) {
    const PartialFilter::Standing standing{
        offer.sinceSpeech, offer.newest < 0 ? offer.sinceSpeech : offer.newest, offer.behind};
    const std::optional<std::string> text =
        partials.offer({offer.text, offer.origin}, offer.at, standing);
    out.push_back(text ? *text : "-");
  }
  return out;
}

TEST(PartialFilter, ReportsEachChangeOnce) {
  PartialFilter partials;
  EXPECT_EQ(reported(partials, {{0.0, ""}, {0.1, "we"}, {0.2, "we"}, {0.3, "we can"}, {0.4, ""}}),
            (std::vector<std::string>{"-", "we", "-", "we can", ""}));
}

// With the holds off, every changed text goes out, whatever decoding stands at: what the holds
// keep from the partials is measured against this.
TEST(PartialFilter, WithoutHoldsEveryChangeIsReported) {
  PartialFilterOptions off;
  off.holdBack = false;
  PartialFilter partials(off);
  EXPECT_EQ(reported(partials, {{0.0, "thanks", 0, 0.1, -1, kDecoding},
                                {0.1, "thanks a", 2.0, 0.1, -1, kDecoding},
                                {0.2, "thanks a lot", 0, 5.0, 1.0, kDecoding}}),
            (std::vector<std::string>{"thanks", "thanks a", "thanks a lot"}));
  EXPECT_EQ(reported(partials, {{0.3, "thanks a lot", 0, 0.1, -1, kDecoded},
                                {0.35, "thanks a lot so", 0, 0.1, -1, kDecoded},
                                {0.4, "thanks a lot then"}}),
            (std::vector<std::string>{"-", "thanks a lot so", "thanks a lot then"}));
}

// A fresh decoder's first speech decoded once more after the speaker stopped: its texts and the
// text it gave stay back, so the pause counts from the last text of the speech as it came; text
// from newer audio goes out again.
TEST(PartialFilter, TextDecodedOnceMoreIsHeldUntilNewerAudioChangesIt) {
  PartialFilter partials;
  EXPECT_EQ(reported(partials, {{0.0, "she will june"}}),
            std::vector<std::string>{"she will june"});
  EXPECT_EQ(reported(partials, {{0.2, "she", 0, 0.1, -1, kDecoding},
                                {0.4, "she will", 0, 0.1, -1, kDecoding}}),
            (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(reported(partials, {{0.6, "she will join us", 0, 0.1, -1, kDecoded},
                                {2.0, "she will join us", 0, 0.1, -1, kDecoded}}),
            (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(reported(partials, {{2.1, "she will join us in"}, {2.2, "she will join us"}}),
            (std::vector<std::string>{"she will join us in", "she will join us"}));
}

// Words the decoder makes of a room that got louder after the speech do not hold the utterance
// open; speech that comes again shows them with its own words.
TEST(PartialFilter, TextChangedLongAfterSpeechIsHeldUntilSpeechComesAgain) {
  PartialFilter partials;
  EXPECT_EQ(reported(partials, {{0.0, "thanks", 0.1},
                                {0.5, "thanks everyone", 0.6},
                                {1.5, "thanks everyone if", 1.6},
                                {1.9, "thanks everyone if if", 2.0},
                                {2.5, "thanks everyone if if and", 0.1}}),
            (std::vector<std::string>{"thanks", "thanks everyone", "-", "-",
                                      "thanks everyone if if and"}));
}

// Decoding that comes late to the speaker's pause holds the words it catches up with, so the
// pause counts from the speech as it came; speech that comes again shows them. Decoding behind a
// speaker who goes on, or up to date, shows every change.
TEST(PartialFilter, WordsDecodedLateAfterTheSpeakerStoppedAreHeldUntilSpeechComesAgain) {
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"late to the pause",
       {{0.0, "we", 0.0},
        {0.6, "we will start", 0.5, 0.7},
        {0.7, "we will start at nine", 0.6},
        {1.5, "we will start at nine", 1.4},
        {1.6, "we will start at nine and", 0.1}},
       {"we", "-", "-", "-", "we will start at nine and"}},
      {"behind a speaker who goes on",
       {{0.0, "we", 0.0, 1.4},
        {0.3, "we will", 0.1, 1.0},
        {0.5, "we will start", 0.6, 0.6, 0.2},
        {0.6, "we will start at", 0.3, 0.6}},
       {"we", "we will", "we will start", "we will start at"}},
      {"the pause seen ahead of the decoding",
       {{0.0, "we", 0.0, 1.4}, {0.3, "we will", 0.1, 1.0, 0.6}, {0.4, "we will", 0.2, 0.1, 0.7}},
       {"we", "-", "-"}},
      {"up to date, the speaker's last word",
       {{0.0, "we", 0.0}, {0.1, "we will", 0.5}, {0.2, "we will start", 0.8}},
       {"we", "we will", "we will start"}},
  };
  for (const Case& c : cases) {
    PartialFilter partials;
    EXPECT_EQ(reported(partials, c.offers), c.expected) << c.name;
  }
}

// While the speaker goes on; once the newest audio says they have stopped, the decoding is no
// pause to bridge.
TEST(PartialFilter, DecodingOnceMoreStillShowsSignsOfLifeWhileTheSpeakerGoesOn) {
  PartialFilter partials;
  EXPECT_EQ(reported(partials, {{0.0, "the"}}), std::vector<std::string>{"the"});
  EXPECT_EQ(reported(partials, {{0.5, "a", 0, 0.1, -1, kDecoding},
                                {1.0, "a quick", 0, 0.1, -1, kDecoding},
                                {1.5, "a quick quest", 0, 0.1, -1, kDecoding}}),
            (std::vector<std::string>{"-", "a quick", "-"}));
  EXPECT_EQ(reported(partials, {{2.5, "a quick question", 0.0, 0.1, 0.5, kDecoding}}),
            (std::vector<std::string>{"-"}));
}

// Without text of its own the listener waits for no pause: the first text goes out at once.
TEST(PartialFilter, NothingIsHeldBeforeTheFirstText) {
  for (const Origin origin : {kDecoding, kDecoded}) {
    PartialFilter partials;
    EXPECT_EQ(reported(partials, {{0.1, "hello there", 0, 0.1, -1, origin}}),
              std::vector<std::string>{"hello there"})
        << static_cast<int>(origin);
  }
  PartialFilter late;
  EXPECT_EQ(reported(late, {{3.0, "hello", 2.5}}), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace harkline
