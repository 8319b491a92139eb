/*
 * Pins the rules that turn a speech model's raw text into a caption and judge whether it can be
 * real speech. The caption cases run as one named test per table row, the middle tests loop over
 * local tables, and the last checks word agreement directly. The limits are literals here, so
 * tuning the engine's options leaves these results alone. Some rows sit exactly on a limit and
 * flip if a comparison changes between strict and inclusive.
 */
#include "harkline/platform/linux/recognizer/whisper/text.h"

#include <gtest/gtest.h>

#include <string>

namespace harkline::whispertext {
namespace {

struct CaptionCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  const char* model;
  bool punctuate;
  const char* caption;
};

class Caption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(Caption, IsWhatAPersonReads) {
  EXPECT_EQ(caption(GetParam().model, GetParam().punctuate), GetParam().caption);
}

// Marks inside a word or number stay even without punctuation ("$3.50", "1,000", "well-known"),
// while a dash standing alone goes. The byte rows hold invalid UTF-8: a character short of its
// last byte, stray bytes and an encoded surrogate. A hex escape swallows hex digits that follow
// it, so each is followed here by a space, another escape or the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Caption,
    ::testing::Values(
        CaptionCase{"spaces", "  Hello,   there.  ", true, "Hello, there."},
        CaptionCase{"streamKeepsMarks", " Can you hear me? Yes!", true, "Can you hear me? Yes!"},
        CaptionCase{"oneShotDropsMarks", " Can you hear me? Yes!", false, "Can you hear me Yes"},
        CaptionCase{"apostrophes", " I don't think it's 'fine'.", false, "I don't think it's fine"},
        CaptionCase{"curlyApostrophe", " We\u2019re \u201Chere\u201D\u2026", false,
                    "We\u2019re here"},
        CaptionCase{"digitsAndCase", " It costs $3.50, or 1,000 Euros.", false,
                    "It costs $3.50 or 1,000 Euros"},
        CaptionCase{"hyphens", " A well-known fact - really.", false, "A well-known fact really"},
        CaptionCase{"blankAudio", " [BLANK_AUDIO]", true, ""},
        CaptionCase{"soundNotes", " (music) Thanks *laughs* everyone \u266A", true,
                    "Thanks everyone"},
        CaptionCase{"marksAlone", " ...", true, ""},
        CaptionCase{"loneSlashes", " than he was. // He was.", true, "than he was. He was."},
        CaptionCase{"slashesAlone", " //", true, ""},
        CaptionCase{"slashInAWord", " and/or 1/2", true, "and/or 1/2"},
        CaptionCase{"otherAlphabets", " caf\u00E9 na\u00EFve.", false, "caf\u00E9 na\u00EFve"},
        CaptionCase{"aNoteCutShort", " \xE2\x99", true, ""},
        CaptionCase{"strayBytes", " we\xFF are\xC3 here\xED\xA0\x80", true, "we are here"}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return std::string(info.param.name); });

// No person says more than a few words a second, nor one phrase five times in a row: text like
// that is the model repeating itself, or writing words where there were none.
TEST(Implausible, TooManyWordsOrAPhraseInALoop) {
  struct Case {
    const char* caption;
    double speechSecs;
    bool implausible;
  };
  const Case cases[] = {
      {"Thank you.", 0.3, false},  // a short reply, one word to spare
      {"Thank you for watching and please subscribe.", 0.4, true},
      {"we will start at nine and end at ten", 2.5, false},
      {"no no no", 1.0, false},
      {"I'm sorry. I'm sorry. I'm sorry. I'm sorry. I'm sorry.", 10.0, true},
      {"the the the the the the", 5.0, true},
      {"a b c a b c a b c a b c", 10.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(implausible(c.caption, c.speechSecs, 4.0, 4), c.implausible) << c.caption;
  }
}

TEST(WithoutRepeats, CutsWhereTheModelSaysItsWordsAgain) {
  struct Case {
    const char* caption;
    const char* cut;
  };
  const Case cases[] = {
      {"Please call me back. Please call me back.", "Please call me back."},
      {"we can start we can start we can", "we can start"},
      {"one two three four five", "one two three four five"},
      {"thank you thank you", "thank you thank you"},  // two words: people say that
      {"I think, I think so. I think so.", "I think, I think so."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutRepeats(c.caption, 3), c.cut) << c.caption;
}

// A whole text said twice, briskly, is the model writing it twice; a person repeating a phrase
// inside what they say, or slowly, is not.
TEST(SaidTwice, IsAllOnePhraseAgainAtABriskRate) {
  struct Case {
    const char* caption;
    double secs;
    bool twice;
  };
  const Case cases[] = {
      {"He was not an ill-disposed young man. He was not an ill-disposed young man.", 2.8, true},
      {"call me back call me back call", 2.0, true},
      {"He was not an ill-disposed young man. He was not an ill-disposed young man.", 6.0, false},
      {"I will send it. I will send it. Thanks.", 2.0, false},
      {"thank you thank you", 0.5, false},
  };
  for (const Case& c : cases) {
    // Fourteen words in 2.8 s are 5 a second, but in 6 s only 2.3, below 3.5. Seven words in 2 s
    // are exactly 3.5, which still counts. The trailing "Thanks." means the text is not all one
    // phrase.
    EXPECT_EQ(saidTwice(c.caption, c.secs, 3, 3.5), c.twice) << c.caption;
  }
}

// Laughter, held vowels, hushes, a word said again and again, and the model's own phrases for
// music are no speech; a filler inside speech, or a short reply, are.
TEST(SoundsOnly, TellsTheSoundsOfACallFromSpeech) {
  struct Case {
    const char* caption;
    bool sounds;
  };
  const Case cases[] = {
      {"Ha ha ha.", true},
      {"Hahahahahahaha", true},
      {"hehehe", true},
      {"Aaaah! Aaaah!", true},
      {"AHHH! AHHH! AHHH!", true},
      {"Oh, oh, oh.", true},
      {"Shh! Shh!", true},
      {"Whoo!", true},
      {"U U U", true},
      {"Mmm.", true},
      {"Hmm.", true},
      {"Um, so we can start.", false},
      {"Oh no.", false},
      {"No.", false},
      {"I", true},
      {"Ha! That's funny.", false},
      {"Yes.", false},
      {"", false},
      {"I I I", true},
      {"Okay.", false},
      {"Two two two", true},
      {"Beep Beep Beep", true},
      {"Beep.", true},
      {"HUH HUH", true},
      {"You.", true},
      {"Thanks for watching!", true},
      {"Thanks for calling.", false},
      {"I will.", false},
      {"No, no.", false},
  };
  // The near pairs mark the borders: "No, no." is a reply, yet "Two two two" is a sound, and "Oh
  // no." is speech though "Oh, oh, oh." is not.
  for (const Case& c : cases) EXPECT_EQ(soundsOnly(c.caption), c.sounds) << c.caption;
}

TEST(Agreement, CountsWordsAsComparedAndGivesThemAsWritten) {
  EXPECT_EQ(agreedWords("Can you hear me", "can you hear me now?"), 4u);
  EXPECT_EQ(agreedWords("Can you, hear", "Can you hear"), 3u);
  // The lone dash takes a word's place, so the comparison stops at "-" against "hear".
  EXPECT_EQ(agreedWords("Can you - hear", "Can you hear"), 2u);
  EXPECT_EQ(agreedWords("", "anything"), 0u);
  EXPECT_EQ(firstWords("Can you, hear me?", 3), "Can you, hear");
  // A count past the end gives the whole caption.
  EXPECT_EQ(firstWords("Can you", 5), "Can you");
  EXPECT_TRUE(differsInWords("Can you hear", "Can you hear me"));
  EXPECT_FALSE(differsInWords("Can you hear me", "Can you hear me?"));
  EXPECT_FALSE(differsInWords("Can you hear me.", "Can you hear me?"));
  // A comma before the last word counts as a difference here, although agreedWords() ignores it.
  EXPECT_TRUE(differsInWords("Can you, hear me", "Can you hear me"));
}

}  // namespace
}  // namespace harkline::whispertext
