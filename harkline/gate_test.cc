#include "harkline/gate.h"

#include <gtest/gtest.h>

#include <thread>

#include "harkline/platform/fake/fake_platform.h"

namespace harkline {
namespace {

enum class Outcome { kListen, kSpeechRefused, kMicRefused };

struct GateCase {
  int speech;
  int microphone;
  std::optional<bool> accessAnswer;  // for a microphone that is not determined yet
  Outcome outcome;
};

std::string describe(const GateCase& c, bool stream) {
  std::string text = std::string(stream ? "stream" : "one-shot") +
                     " speech=" + std::to_string(c.speech) + " mic=" + std::to_string(c.microphone);
  if (c.accessAnswer) text += *c.accessAnswer ? " granted" : " refused";
  return text;
}

const GateCase kCases[] = {
    {0, 3, {}, Outcome::kSpeechRefused},  {1, 3, {}, Outcome::kSpeechRefused},
    {2, 3, {}, Outcome::kSpeechRefused},  {4, 3, {}, Outcome::kSpeechRefused},
    {-1, 3, {}, Outcome::kSpeechRefused}, {3, 3, {}, Outcome::kListen},
    {3, 1, {}, Outcome::kMicRefused},     {3, 2, {}, Outcome::kMicRefused},
    {3, 4, {}, Outcome::kMicRefused},     {3, -1, {}, Outcome::kMicRefused},
    {3, 0, true, Outcome::kListen},       {3, 0, false, Outcome::kMicRefused},
};

// Runs every row in both modes with `beginListening` replaced by a recorder, and checks the lines,
// the status and which platform calls were made.
TEST(Gate, DecidesEveryStatusInBothModes) {
  for (bool stream : {false, true}) {
    for (const GateCase& c : kCases) {
      SCOPED_TRACE(describe(c, stream));
      FakePlatform f;
      f.speech.status = c.speech;
      f.audio.status = c.microphone;
      if (stream) {
        f.start({"stream"});
      } else {
        f.start({});
      }
      std::vector<std::thread::id> listened;
      f.h.beginListening = [&listened] { listened.push_back(std::this_thread::get_id()); };
      EXPECT_EQ(f.system.out() + f.system.err(), "");  // nothing runs before the loop does

      if (c.accessAnswer) {
        ASSERT_EQ(f.audio.accessRequests, 1);
        f.loop.advance(1);
        EXPECT_EQ(f.loop.pending(), stream ? 0u : 1u);  // only the watchdog waits
        f.audio.answerAccess(*c.accessAnswer);
      } else {
        EXPECT_EQ(f.audio.accessRequests, 0);
      }
      f.loop.advance(0);

      EXPECT_EQ(f.audio.statusQueries, c.speech == 3 ? 1 : 0);
      const std::string reason =
          c.outcome == Outcome::kSpeechRefused ? "speech_not_authorized" : "mic_not_authorized";
      switch (c.outcome) {
        case Outcome::kListen:
          ASSERT_EQ(listened.size(), 1u);
          EXPECT_EQ(listened[0], std::this_thread::get_id());  // the loop's thread
          EXPECT_EQ(f.exitStatus(), std::nullopt);
          EXPECT_EQ(f.system.out() + f.system.err(), "");
          break;
        case Outcome::kSpeechRefused:
        case Outcome::kMicRefused:
          EXPECT_TRUE(listened.empty());
          EXPECT_EQ(f.exitStatus(), 1);
          if (stream) {
            EXPECT_EQ(f.system.out(), "E:" + reason + "\n");
            EXPECT_EQ(f.system.err(), "");
          } else {
            EXPECT_EQ(f.system.out(), "");
            EXPECT_EQ(f.system.err(), "ERROR:" + reason + "\n");
            EXPECT_EQ(f.loop.elapsed(), c.accessAnswer ? 1 : 0);  // no wait for the watchdog
          }
          break;
      }
    }
  }
}

// Given a microphone prompt nobody answers, the one-shot watchdog ends the run and a later grant is
// never acted on.
TEST(Gate, WatchdogOutlastsAnUnansweredPrompt) {
  FakePlatform f;
  f.audio.status = AudioService::kNotDetermined;
  f.start({"2"});
  int listened = 0;
  f.h.beginListening = [&listened] { ++listened; };
  f.loop.advance(22.5);
  EXPECT_EQ(f.exitStatus(), 1);
  f.audio.answerAccess(true);
  f.loop.advance(10);
  EXPECT_EQ(listened, 0);
  EXPECT_EQ(f.system.out() + f.system.err(), "");
}

}  // namespace
}  // namespace harkline
