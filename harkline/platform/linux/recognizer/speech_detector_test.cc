#include "harkline/platform/linux/recognizer/speech_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "harkline/platform/linux/recognizer/testing/scripted_voice_model.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using testaudio::hiss;
using testaudio::pcm;
using testaudio::scaleTo;

constexpr int kRate = kSampleRate;

// Seconds of audio after which the detector first passed, fed in what the capture's 85 ms buffers
// become at 16 kHz; negative when it never did.
double passedAfter(const std::vector<double>& signal) {
  SpeechDetector detector;
  for (std::size_t at = 0; at < signal.size(); at += 1365) {
    const std::vector<std::int16_t> buffer = pcm(signal, at, 1365);
    detector.push(buffer);
    if (detector.passed()) return static_cast<double>(at + buffer.size()) / kRate;
  }
  return -1;
}

// Syllable-like sound three times a second at `level` dBFS RMS, from `from` seconds on.
void addSyllables(std::vector<double>& audio, double from, double level) {
  std::vector<double> voice = hiss(static_cast<double>(audio.size()) / kRate - from, false, 11);
  for (std::size_t i = 0; i < voice.size(); ++i) {
    voice[i] *= std::fabs(std::sin(M_PI * 3.0 * i / kRate));
  }
  scaleTo(voice, level);
  const std::size_t start = static_cast<std::size_t>(from * kRate);
  for (std::size_t i = 0; i < voice.size(); ++i) audio[start + i] += voice[i];
}

struct Case {
  const char* name;
  bool pink;
  double hissDb;
  double speechDb;    // RMS of the syllables over the hiss; 0 for hiss alone
  double passBySecs;  // negative: must never pass
};

// Given a task's audio of hiss, with or without quiet syllable-like sound from 1 s on: hiss alone
// never passes in a minute; sound 15 dB over the hiss passes within its first second.
TEST(SpeechDetector, HissNeverPassesAndQuietSpeechOverItDoes) {
  const Case cases[] = {
      {"white -50", false, -50, 0, -1},
      {"white -40", false, -40, 0, -1},
      {"white -30", false, -30, 0, -1},
      {"pink -50", true, -50, 0, -1},
      {"pink -40", true, -40, 0, -1},
      {"pink -30", true, -30, 0, -1},
      {"speech over white -50", false, -50, -35, 2},
      {"speech over pink -30", true, -30, -15, 2},
      {"faint speech over faint hiss", false, -75, -60, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double seconds = c.speechDb == 0 ? 60 : 4;
    std::vector<double> audio = hiss(seconds, c.pink, 7);
    scaleTo(audio, c.hissDb);
    if (c.speechDb != 0) addSyllables(audio, 1, c.speechDb);
    const double passed = passedAfter(audio);
    if (c.passBySecs < 0) {
      EXPECT_LT(passed, 0);
    } else {
      EXPECT_GT(passed, 1);
      EXPECT_LE(passed, c.passBySecs);
    }
  }
}

struct RoomChange {
  const char* name;
  bool pinkBefore;
  double beforeDb;
  bool pinkAfter;
  double afterDb;
};

// A room that gets louder 2 s into a task rises 10-20 dB over the floor: whether it stays louder
// for 30 s or goes back to what it was after 4 s, it never passes. Unvoiced syllable-like sound
// in the louder room, 15 dB over it, still passes within its first second.
TEST(SpeechDetector, LouderRoomIsNoRiseButSpeechInItIs) {
  const RoomChange changes[] = {
      {"white -50 to white -30", false, -50, false, -30},
      {"pink -50 to white -30", true, -50, false, -30},
      {"white -40 to pink -30", false, -40, true, -30},
      {"pink -60 to pink -40", true, -60, true, -40},
      {"white -50 to pink -40", false, -50, true, -40},
  };
  for (const RoomChange& c : changes) {
    SCOPED_TRACE(c.name);
    std::vector<double> before = hiss(12, c.pinkBefore, 5);
    scaleTo(before, c.beforeDb);
    std::vector<double> after = hiss(30, c.pinkAfter, 9);
    scaleTo(after, c.afterDb);
    std::vector<double> room(before.begin(), before.begin() + 2 * kRate);
    room.insert(room.end(), after.begin(), after.end());
    EXPECT_LT(passedAfter(room), 0);

    std::vector<double> back(room.begin(), room.begin() + 6 * kRate);
    back.insert(back.end(), before.begin() + 2 * kRate, before.end());
    EXPECT_LT(passedAfter(back), 0);

    room.resize(14 * kRate);
    addSyllables(room, 12, c.afterDb + 15);
    const double passed = passedAfter(room);
    EXPECT_GT(passed, 12);
    EXPECT_LE(passed, 13);
  }
}

// A held vowel (harmonics of 120 Hz) 15 dB over the room never falls while it lasts: its voicing
// passes it within a few frames.
TEST(SpeechDetector, HeldVowelPassesBeforeItFalls) {
  std::vector<double> audio = hiss(4, true, 13);
  scaleTo(audio, -40);
  std::vector<double> vowel(3 * kRate);
  for (std::size_t i = 0; i < vowel.size(); ++i) {
    for (int h = 1; h <= 20; ++h) vowel[i] += std::sin(2 * M_PI * 120 * h * i / kRate) / h;
  }
  scaleTo(vowel, -25);
  for (std::size_t i = 0; i < vowel.size(); ++i) audio[kRate + i] += vowel[i];
  const double passed = passedAfter(audio);
  EXPECT_GT(passed, 1);
  EXPECT_LE(passed, 1.2);
}

// A task's audio part by part: how long ago speech-like sound was heard at the end of each. The
// room after the speech, and a room that gets louder and stays so, are no speech; voicing, and
// unvoiced syllables, are.
TEST(SpeechDetector, SpeechEndsWhereItsVoicingAndSyllablesStop) {
  using testaudio::sound;
  using testaudio::voiced;
  struct Part {
    const char* name;
    std::vector<std::int16_t> audio;
    double fewest, most;
  };
  std::vector<double> syllables = hiss(1.2, false, 6);
  scaleTo(syllables, -36);
  addSyllables(syllables, 0, -21);
  const Part parts[] = {
      {"the room before any speech: the task's length", sound(1.0, 30, false, 2), 0.99, 1.01},
      {"voiced speech", voiced(1.5, 3000, 1), 0, 0.2},
      {"the room again", sound(2.0, 30, false, 3), 1.8, 2.1},
      {"voiced speech again", voiced(0.6, 3000, 4), 0, 0.2},
      {"a louder room, steady and unvoiced", sound(2.0, 900, false, 5), 1.8, 2.1},
      {"unvoiced syllables in it", pcm(syllables), 0, 0.6},
  };
  SpeechDetector detector;
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    for (std::size_t at = 0; at < part.audio.size(); at += 1365) {
      const auto end = part.audio.begin() + std::min(part.audio.size(), at + 1365);
      detector.push(std::vector<std::int16_t>(part.audio.begin() + at, end));
    }
    EXPECT_GE(detector.secsSinceSpeech(), part.fewest);
    EXPECT_LE(detector.secsSinceSpeech(), part.most);
  }
}

// Between exact digital zeros (a noise-gated microphone, a sink's monitor) there is no room to
// rise over: soft voiced or syllable-like sound passes however soft, and the onset is where it
// began. Hiss is neither, whether it flows on after the zeros (a source that gives zeros until
// audio flows) or the detector opens on it for a while.
TEST(SpeechDetector, BetweenDigitalZerosSoftSpeechPassesAndHissDoesNot) {
  using testaudio::joined;
  using testaudio::zeros;
  std::vector<double> pink = hiss(10, true, 3);
  scaleTo(pink, -30);
  const std::vector<std::int16_t> flowing = pcm(pink);
  const std::vector<std::int16_t> burst = pcm(pink, 0, 3 * kRate);
  struct Between {
    const char* name;
    std::vector<std::int16_t> audio;
    bool passes;
  };
  const Between cases[] = {
      {"a soft voiced word, -50 dBFS", joined({zeros(1), testaudio::voiced(0.4, 150, 1), zeros(2)}),
       true},
      {"a soft unvoiced word", joined({zeros(1), testaudio::sound(0.5, 200, true, 2), zeros(2)}),
       true},
      {"hiss that flows on after zeros", joined({zeros(2), flowing}), false},
      {"3 s of hiss between zeros", joined({zeros(1), burst, zeros(2)}), false},
  };
  for (const Between& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechDetector detector;
    for (std::size_t at = 0; at < c.audio.size(); at += 1365) {
      detector.push({c.audio.begin() + at, c.audio.begin() + std::min(c.audio.size(), at + 1365)});
    }
    EXPECT_EQ(detector.passed(), c.passes);
    if (!c.passes) continue;
    // With the zeros left out of the floor, the word is its own floor and does not rise over it.
    SpeechDetectorOptions zerosLeftOut;
    zerosLeftOut.silenceIsFloor = false;
    SpeechDetector without(zerosLeftOut);
    for (std::size_t at = 0; at < c.audio.size(); at += 1365) {
      without.push({c.audio.begin() + at, c.audio.begin() + std::min(c.audio.size(), at + 1365)});
    }
    EXPECT_FALSE(without.passed());
    EXPECT_GE(detector.onsetSample(), 0.9 * kRate);
    EXPECT_LE(detector.onsetSample(), 1.3 * kRate);
  }
}

// Where the detector with `voice` first passed, in seconds of `audio` (negative: never), and
// the onset it gave.
struct Passing {
  double afterSecs = -1;
  double onsetSecs = -1;
};
Passing passingOf(const std::vector<std::int16_t>& audio, VoiceModel* voice,
                  const SpeechDetectorOptions& options = {}) {
  SpeechDetector detector(options, voice);
  for (std::size_t at = 0; at < audio.size(); at += 1365) {
    const std::size_t end = std::min(audio.size(), at + 1365);
    detector.push({audio.begin() + at, audio.begin() + end});
    if (detector.passed()) {
      return {static_cast<double>(end) / kRate,
              static_cast<double>(detector.onsetSample()) / kRate};
    }
  }
  return {};
}

// Given sound that the detector's own rule passes, and what the voice model hears in it: the
// detector passes once both have said speech, in either order; a voiced sound needs the model's
// strict rule (two windows in a row at 0.9), an unvoiced one its loose rule (at 0.3) only while
// the task has had no voiced frame; the onset is the detector's own unless the model heard the
// voice later; a model that fails leaves the detector's own rule. Without the voice model, or with
// it not asked, every case passes where the detector's own rule does.
TEST(SpeechDetector, WithAVoiceModelPassesOnlyWhatItHearsAsAVoice) {
  using testaudio::joined;
  using testaudio::sound;
  using testaudio::voiced;
  using testaudio::zeros;
  using Span = ScriptedVoiceModel::Span;
  const auto room = [](double secs) { return sound(secs, 30, false, 2); };
  struct Case {
    const char* name;
    std::vector<std::int16_t> audio;
    std::vector<Span> heard;
    double passesFrom;  // negative: never
    double passesBy;
    double onsetFrom = 0;
    double onsetBy = 100;
  };
  const Case cases[] = {
      {"a voiced sound heard as a voice",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 2.0, 0.95f}},
       1.0,
       1.2,
       0.9,
       1.1},
      {"a voiced sound heard as a voice in one window only",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 1.03, 0.95f}},
       -1,
       -1},
      {"a voiced sound the model is unsure of",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 2.0, 0.85f}},
       -1,
       -1},
      {"a voice heard before the detector's own rule passes",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{0.3, 0.4, 0.95f}},
       1.0,
       1.2},
      {"an unvoiced sound between zeros, loosely heard",
       joined({zeros(1), sound(0.5, 200, true, 2), zeros(1)}),
       {{1.0, 1.5, 0.4f}},
       1.0,
       1.7},
      {"the same once the task has had a voiced frame",
       joined({zeros(0.5), voiced(0.3, 3000, 3), zeros(0.5), sound(0.5, 200, true, 2), zeros(1)}),
       {{1.3, 1.8, 0.4f}},
       -1,
       -1},
      {"a cough the model says no to, then speech",
       joined({room(1), voiced(0.3, 6000, 4), room(2), voiced(1.0, 3000, 1), room(1)}),
       {{3.3, 4.3, 0.95f}},
       3.3,
       3.5,
       3.0,
       3.3},
      {"a model that fails before the sound",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{0.5, 0.6, -1.0f}},
       1.0,
       1.2,
       0.9,
       1.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Passing own = passingOf(c.audio, nullptr);
    ASSERT_GT(own.afterSecs, 0) << "the detector's own rule passes it";
    ScriptedVoiceModel voice(c.heard);
    const Passing both = passingOf(c.audio, &voice);
    if (c.passesFrom < 0) {
      EXPECT_LT(both.afterSecs, 0);
    } else {
      EXPECT_GE(both.afterSecs, c.passesFrom);
      EXPECT_LE(both.afterSecs, c.passesBy);
      EXPECT_GE(both.onsetSecs, c.onsetFrom);
      EXPECT_LE(both.onsetSecs, c.onsetBy);
    }
    EXPECT_EQ(voice.resets, 1);
    SpeechDetectorOptions notAsked;
    notAsked.asksVoiceModel = false;
    ScriptedVoiceModel unused(c.heard);
    const Passing alone = passingOf(c.audio, &unused, notAsked);
    EXPECT_EQ(alone.afterSecs, own.afterSecs);
    EXPECT_EQ(unused.windows, 0);
  }
}

// Given a task's audio and what the voice model hears in it: how much of it the model heard as a
// voice by its strict rule, counted over the whole task, past the pass and to its end; none
// without a voiced frame (a whisper, which the model hears by its loose rule), without the model,
// or once it failed.
TEST(SpeechDetector, SaysHowMuchOfTheTaskTheVoiceModelHeardAsAVoice) {
  using testaudio::joined;
  using testaudio::sound;
  using testaudio::voiced;
  using testaudio::zeros;
  using Span = ScriptedVoiceModel::Span;
  const auto room = [](double secs) { return sound(secs, 30, false, 2); };
  const double window = static_cast<double>(VoiceModel::kWindow) / kRate;
  struct Case {
    const char* name;
    std::vector<std::int16_t> audio;
    std::vector<Span> heard;
    bool asked;
    double least;  // negative: no measure
    double most;
  };
  const Case cases[] = {
      {"a voice for a second, past the pass",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 2.0, 0.95f}},
       true,
       1.0 - 2 * window,
       1.0 + 2 * window},
      {"a voiced sound heard as a voice in two windows",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 1.0 + 2.5 * window, 0.95f}},
       true,
       2 * window - 0.001,
       2 * window + 0.001},
      {"a voiced sound the model is unsure of",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 2.0, 0.85f}},
       true,
       0,
       0},
      {"an unvoiced sound between zeros",
       joined({zeros(1), sound(0.5, 200, true, 2), zeros(1)}),
       {{1.0, 1.5, 0.95f}},
       true,
       -1,
       -1},
      {"the voice model not asked",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 2.0, 0.95f}},
       false,
       -1,
       -1},
      {"a model that fails after the pass",
       joined({room(1), voiced(1.0, 3000, 1), room(1)}),
       {{1.0, 1.5, 0.95f}, {1.5, 1.6, -1.0f}},
       true,
       -1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVoiceModel voice(c.heard);
    SpeechDetectorOptions options;
    options.asksVoiceModel = c.asked;
    SpeechDetector detector(options, &voice);
    for (std::size_t at = 0; at < c.audio.size(); at += 1365) {
      detector.push({c.audio.begin() + at, c.audio.begin() + std::min(c.audio.size(), at + 1365)});
    }
    if (c.least < 0) {
      EXPECT_LT(detector.voiceSecs(), 0);
    } else {
      EXPECT_GE(detector.voiceSecs(), c.least);
      EXPECT_LE(detector.voiceSecs(), c.most);
    }
  }
}

}  // namespace
}  // namespace harkline
