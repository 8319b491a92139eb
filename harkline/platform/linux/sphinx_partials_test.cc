#include "harkline/platform/linux/sphinx_partials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkline {
namespace {

// Offers texts at the given times, the given seconds after speech-like sound; what was
// reported, "-" for nothing.
struct Offer {
  double at;
  std::string text;
  double sinceSpeech = 0;
};

std::vector<std::string> reported(SphinxPartials& partials, const std::vector<Offer>& offers) {
  std::vector<std::string> out;
  for (const Offer& offer : offers) {
    const std::optional<std::string> text = partials.offer(offer.text, offer.at, offer.sinceSpeech);
    out.push_back(text ? *text : "-");
  }
  return out;
}

TEST(SphinxPartials, ReportsEachChangeOnce) {
  SphinxPartials partials;
  EXPECT_EQ(reported(partials, {{0.0, ""}, {0.1, "we"}, {0.2, "we"}, {0.3, "we can"}, {0.4, ""}}),
            (std::vector<std::string>{"-", "we", "-", "we can", ""}));
}

// A fresh decoder's first speech decoded once more after the speaker stopped: its texts and the
// text it gave stay back, so the pause counts from the last text of the speech as it came; text
// from newer audio goes out again.
TEST(SphinxPartials, TextDecodedOnceMoreIsHeldUntilNewerAudioChangesIt) {
  SphinxPartials partials;
  EXPECT_EQ(reported(partials, {{0.0, "she will june"}}),
            std::vector<std::string>{"she will june"});
  partials.again(true);
  EXPECT_EQ(reported(partials, {{0.2, "she"}, {0.4, "she will"}}),
            (std::vector<std::string>{"-", "-"}));
  partials.again(false, "she will join us");
  EXPECT_EQ(reported(partials, {{0.6, "she will join us"}, {2.0, "she will join us"}}),
            (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(reported(partials, {{2.1, "she will join us in"}, {2.2, "she will join us"}}),
            (std::vector<std::string>{"she will join us in", "she will join us"}));
}

// Words the decoder makes of a room that got louder after the speech do not hold the utterance
// open; speech that comes again shows them with its own words.
TEST(SphinxPartials, TextChangedLongAfterSpeechIsHeldUntilSpeechComesAgain) {
  SphinxPartials partials;
  EXPECT_EQ(reported(partials, {{0.0, "thanks", 0.1},
                                {0.5, "thanks everyone", 0.6},
                                {1.5, "thanks everyone if", 1.6},
                                {1.9, "thanks everyone if if", 2.0},
                                {2.5, "thanks everyone if if and", 0.1}}),
            (std::vector<std::string>{"thanks", "thanks everyone", "-", "-",
                                      "thanks everyone if if and"}));
}

TEST(SphinxPartials, DecodingOnceMoreStillShowsSignsOfLife) {
  SphinxPartials partials;
  EXPECT_EQ(reported(partials, {{0.0, "the"}}), std::vector<std::string>{"the"});
  partials.again(true);
  EXPECT_EQ(reported(partials, {{0.5, "a"}, {1.0, "a quick"}, {1.5, "a quick quest"}}),
            (std::vector<std::string>{"-", "a quick", "-"}));
}

// Without text of its own the listener waits for no pause: the first text goes out at once.
TEST(SphinxPartials, NothingIsHeldBeforeTheFirstText) {
  for (const bool during : {true, false}) {
    SphinxPartials partials;
    if (during) {
      partials.again(true);
    } else {
      partials.again(false, "hello there");
    }
    EXPECT_EQ(reported(partials, {{0.1, "hello there"}}), std::vector<std::string>{"hello there"})
        << during;
  }
  SphinxPartials late;
  EXPECT_EQ(reported(late, {{3.0, "hello", 2.5}}), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace harkline
