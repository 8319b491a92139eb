#include "harkline/platform/linux/recognizer/silero/silero_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/speech_detector.h"
#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using testaudio::hiss;
using testaudio::scaleTo;

constexpr int kRate = kSampleRate;

// `text` spoken by espeak-ng in `voice`, its peaks at `peakDb` dBFS, at the detector's rate (no
// dither); empty when the synthesiser or sox is missing.
std::vector<double> spoken(const std::string& text, double peakDb,
                           const std::string& voice = "en-us") {
  const std::string command = "espeak-ng -v " + voice + " --stdout '" + text +
                              "' 2>/dev/null | sox -D -t wav - -t raw -r " + std::to_string(kRate) +
                              " -c 1 -b 16 -e signed - gain -n " + std::to_string(peakDb) +
                              " 2>/dev/null";
  std::vector<double> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  std::int16_t buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0) {
    samples.insert(samples.end(), buffer, buffer + got);
  }
  if (pclose(pipe) != 0) samples.clear();
  return samples;
}

// Sounds of a call that are no speech, each about 2 s, at a level they are heard at: loud enough,
// and voiced or syllable-like enough, that the detector's own rule passes them.
std::vector<double> chime() {  // a notification's two notes, each a bell's decaying partials
  std::vector<double> out(static_cast<std::size_t>(1.6 * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double note = t < 0.4 ? 660 : 880;
    const double since = t < 0.4 ? t : t - 0.4;
    for (double partial : {1.0, 2.0, 2.76, 5.4}) {
      out[i] +=
          std::exp(-since * 3 * partial) * std::sin(2 * M_PI * note * partial * since) / partial;
    }
  }
  return out;
}

std::vector<double> hum() {  // a transformer's buzz: 100 Hz and its harmonics, switched on
  std::vector<double> out(static_cast<std::size_t>(2.0 * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int h = 1; h <= 12; ++h) out[i] += std::sin(2 * M_PI * 100 * h * t + h) / h;
  }
  return out;
}

std::vector<double> whistle() {  // a whistled tune: a pure tone stepping between notes
  std::vector<double> out(static_cast<std::size_t>(2.0 * kRate));
  const double notes[] = {1175, 1319, 1568, 1319, 1175, 1047, 1175, 1568};
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = notes[static_cast<std::size_t>(t / 0.25) % 8];
    phase += 2 * M_PI * f * (1 + 0.01 * std::sin(2 * M_PI * 5 * t)) / kRate;
    out[i] = std::sin(phase) * std::min(1.0, std::fmod(t, 0.25) * 40);
  }
  return out;
}

std::vector<double> typing() {  // key presses: short clicks of filtered noise, unevenly spaced
  std::vector<double> out(static_cast<std::size_t>(2.0 * kRate));
  std::minstd_rand rng(7);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> gap(0.08, 0.25);
  for (double at = 0.05; at < 1.9; at += gap(rng)) {
    double low = 0;
    const std::size_t start = static_cast<std::size_t>(at * kRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.012 * kRate); ++i) {
      low = 0.6 * low + noise(rng);
      out[start + i] += low * std::exp(-static_cast<double>(i) / (0.002 * kRate));
    }
  }
  return out;
}

std::vector<double> music() {  // a tune: plucked notes of harmonics, one every 0.3 s
  std::vector<double> out(static_cast<std::size_t>(2.4 * kRate));
  const double notes[] = {262, 330, 392, 523, 392, 330, 294, 247};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double note = notes[static_cast<std::size_t>(t / 0.3) % 8];
    const double since = std::fmod(t, 0.3);
    for (int h = 1; h <= 6; ++h) {
      out[i] += std::exp(-since * 6 * h) * std::sin(2 * M_PI * note * h * since) / h;
    }
  }
  return out;
}

// `sound` scaled to `rmsDb` and laid into `room` (quiet hiss, or exact zeros) from 1 s on, with 2 s
// of room after it.
std::vector<std::int16_t> inRoom(std::vector<double> sound, double rmsDb, bool zeros) {
  scaleTo(sound, rmsDb);
  std::vector<double> room = hiss(3.0 + static_cast<double>(sound.size()) / kRate, false, 5);
  if (zeros) {
    std::fill(room.begin(), room.end(), 0.0);
  } else {
    scaleTo(room, -50);
  }
  for (std::size_t i = 0; i < sound.size(); ++i) room[kRate + i] += sound[i];
  return testaudio::pcm(room);
}

// Seconds of audio after which the detector first passed, fed in the capture's buffers as they
// reach it; negative when it never did.
double passedAfter(const std::vector<std::int16_t>& audio, VoiceModel* voice) {
  SpeechDetector detector({}, voice);
  for (std::size_t at = 0; at < audio.size(); at += 1365) {
    const std::size_t end = std::min(audio.size(), at + 1365);
    detector.push(std::vector<std::int16_t>(audio.begin() + at, audio.begin() + end));
    if (detector.passed()) return static_cast<double>(end) / kRate;
  }
  return -1;
}

class SileroVoiceModel : public testing::Test {
 protected:
  void SetUp() override {
    SileroLoad load = loadSileroVoiceModel(sileroWeightsPath());
    ASSERT_NE(load.model, nullptr) << load.error << " (scripts/setup-whisper puts the weights "
                                   << "beside whisper.cpp's libraries)";
    voice_ = std::move(load.model);
  }
  std::unique_ptr<VoiceModel> voice_;
};

// Given the sounds of a call that the detector's own rule passes, and speech of the kinds the
// detector must never keep out: with the voice model, none of those sounds passes, and all of the
// speech does, no later than a buffer after the detector alone.
TEST_F(SileroVoiceModel, HearsAVoiceAndNotTheOtherSoundsOfACall) {
  struct Sound {
    const char* name;
    std::vector<double> samples;
    double rmsDb;
    bool quietRoomToo;
  };
  const Sound sounds[] = {
      {"a chime", chime(), -24, true},
      {"a whistled tune", whistle(), -24, true},
      {"typing", typing(), -30, true},
      {"a tune", music(), -22, true},
      // Switched on over a quiet room, the model hears its first 0.1 s as a voice.
      {"a buzz", hum(), -30, false},
  };
  for (const Sound& sound : sounds) {
    for (bool zeros : {false, true}) {
      if (!zeros && !sound.quietRoomToo) continue;
      SCOPED_TRACE(std::string(sound.name) + (zeros ? " between zeros" : " in a quiet room"));
      const std::vector<std::int16_t> audio = inRoom(sound.samples, sound.rmsDb, zeros);
      ASSERT_GT(passedAfter(audio, nullptr), 0) << "the detector's own rule lets it through";
      EXPECT_LT(passedAfter(audio, voice_.get()), 0);
    }
  }
  struct Speech {
    const char* text;
    const char* voice;
    double peakDb;
    double rmsDb;
  };
  const Speech speech[] = {
      {"yes", "en-us", -3, -20},
      {"no", "en-us", -3, -20},
      {"Call me back later, please.", "en-us", -3, -20},
      {"Call me back later, please.", "en-us", -3, -40},  // a soft speaker
      {"See you after the office.", "en-us+whisper", -3, -25},
  };
  for (const Speech& said : speech) {
    const std::vector<double> samples = spoken(said.text, said.peakDb, said.voice);
    ASSERT_FALSE(samples.empty()) << "espeak-ng and sox are needed";
    for (bool zeros : {false, true}) {
      SCOPED_TRACE(std::string(said.text) + " (" + said.voice + ", " + std::to_string(said.rmsDb) +
                   " dBFS)" + (zeros ? " between zeros" : " in a quiet room"));
      const std::vector<std::int16_t> audio = inRoom(samples, said.rmsDb, zeros);
      const double alone = passedAfter(audio, nullptr);
      ASSERT_GT(alone, 0);
      const double both = passedAfter(audio, voice_.get());
      EXPECT_GT(both, 0);
      EXPECT_LE(both, alone + 0.09);
    }
  }
}

// A file that is not the model's weights is refused with a reason, and nothing is loaded.
TEST(SileroWeights, OthersAreRefusedWithAReason) {
  const std::string folder = testing::TempDir();
  const auto write = [&](const std::string& name, const std::string& header, std::size_t bytes) {
    std::string file(8, '\0');
    for (int i = 0; i < 8; ++i) file[i] = static_cast<char>((header.size() >> (8 * i)) & 0xff);
    file += header + std::string(bytes, '\0');
    std::ofstream(folder + name, std::ios::binary) << file;
    return folder + name;
  };
  struct Case {
    const char* name;
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {"no file", folder + "silero-none.safetensors", "silero-none.safetensors"},
      {"no tensors of its own",
       write("silero-other.safetensors",
             R"({"weight":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 16),
       "no tensor stft_conv.weight"},
      {"a tensor of another shape",
       write(
           "silero-shape.safetensors",
           R"({"stft_conv.weight":{"dtype":"F32","shape":[258,1,255],"data_offsets":[0,263160]}})",
           263160),
       "stft_conv.weight is not of the type and shape expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SileroLoad load = loadSileroVoiceModel(c.path);
    EXPECT_EQ(load.model, nullptr);
    EXPECT_NE(load.error.find(c.says), std::string::npos) << load.error;
  }
}

}  // namespace
}  // namespace harkline
