#include "harkline/platform/linux/sphinx_energy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "harkline/platform/linux/sphinx_test_audio.h"

namespace harkline {
namespace {

using testaudio::hiss;
using testaudio::pcm;
using testaudio::scaleTo;

constexpr int kRate = 16000;

// Seconds of audio after which the gate first passed, fed in the capture's 4096-sample buffers;
// negative when it never did.
double passedAfter(const std::vector<double>& signal) {
  SphinxEnergyGate gate;
  for (std::size_t at = 0; at < signal.size(); at += 4096) {
    const std::vector<std::int16_t> buffer = pcm(signal, at, 4096);
    gate.add(buffer);
    if (gate.passed()) return static_cast<double>(at + buffer.size()) / kRate;
  }
  return -1;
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
TEST(SphinxEnergyGate, HissNeverPassesAndQuietSpeechOverItDoes) {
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
    if (c.speechDb != 0) {
      std::vector<double> voice = hiss(seconds - 1, false, 11);
      for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] *= std::fabs(std::sin(M_PI * 3.0 * i / kRate));  // three syllables a second
      }
      scaleTo(voice, c.speechDb);
      for (std::size_t i = 0; i < voice.size(); ++i) audio[kRate + i] += voice[i];
    }
    const double passed = passedAfter(audio);
    if (c.passBySecs < 0) {
      EXPECT_LT(passed, 0);
    } else {
      EXPECT_GT(passed, 1);
      EXPECT_LE(passed, c.passBySecs);
    }
  }
}

// Digital silence before hiss (a source that gives zeros until audio flows) is no floor.
TEST(SphinxEnergyGate, SilenceBeforeHissIsNoFloor) {
  std::vector<double> audio = hiss(10, true, 3);
  scaleTo(audio, -30);
  audio.insert(audio.begin(), 2 * kRate, 0.0);
  EXPECT_LT(passedAfter(audio), 0);
}

}  // namespace
}  // namespace harkline
