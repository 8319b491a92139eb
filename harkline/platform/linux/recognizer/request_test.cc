/*
 * Drives AudioRequest from a single thread, writing each sequence of calls as a string of step
 * letters that play() carries out. Since no other thread could wake a blocked take(), each test
 * queues audio, an end or an abandonment before calling it. The table covers what one take()
 * finds; the separate tests cover repeated takes, polling, audio kept after the end and the option
 * flags.
 */
#include "harkline/platform/linux/recognizer/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkline {
namespace {

// One buffer is 16 samples at 16000 Hz on one channel, thus 1 ms, which the test of kept audio
// counts on. A marker has no samples.
std::shared_ptr<AudioBuffer> buffer(bool inputLost = false) {
  auto made = std::make_shared<AudioBuffer>();
  made->format = {16000, 1};
  if (inputLost) {
    made->inputLost = true;
  } else {
    made->samples.assign(16, 1);
  }
  return made;
}

// Steps: 'a' append a buffer, 'l' append an inputLost marker, 'e' endAudio, 'x' abandon.
void play(AudioRequest& request, const std::string& steps) {
  for (char step : steps) {
    if (step == 'a') request.append(buffer());
    if (step == 'l') request.append(buffer(true));
    if (step == 'e') request.endAudio();
    if (step == 'x') request.abandon();
  }
}

// The steps to play and what a single take() must then find; goesOn is read from the request
// itself, as a batch does not carry it.
struct TakeCase {
  const char* name;
  const char* steps;
  std::size_t buffers;
  bool ended;
  bool lost;
  bool abandoned;
  bool goesOn = false;  // audio came after the end
};

class AudioRequestTake : public ::testing::TestWithParam<TakeCase> {};

TEST_P(AudioRequestTake, FindsWhatWasQueued) {
  const TakeCase& c = GetParam();
  AudioRequest request;
  play(request, c.steps);
  AudioRequest::Batch batch = request.take();
  EXPECT_EQ(batch.buffers.size(), c.buffers);
  EXPECT_EQ(batch.ended, c.ended);
  EXPECT_EQ(batch.lost, c.lost);
  EXPECT_EQ(batch.abandoned, c.abandoned);
  EXPECT_EQ(request.audioGoesOn(), c.goesOn);
}

// In "alaa" the marker ends the audio without being queued, so one buffer is found, and the two
// appends after it set goesOn. In "aexa" the append follows an abandonment, so goesOn stays false
// although the audio had ended.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioRequestTake,
    ::testing::Values(TakeCase{"buffers", "aaa", 3, false, false, false},
                      TakeCase{"endedAfterBuffers", "aae", 2, true, false, false},
                      TakeCase{"appendAfterEndIgnored", "aeaa", 1, true, false, false, true},
                      TakeCase{"endTwice", "aee", 1, true, false, false},
                      TakeCase{"lostEndsTheAudio", "alaa", 1, true, true, false, true},
                      TakeCase{"abandonDropsQueued", "aax", 0, false, false, true},
                      TakeCase{"appendAfterAbandonIgnored", "xa", 0, false, false, true},
                      TakeCase{"abandonAfterEnd", "aex", 0, true, false, true},
                      TakeCase{"appendAfterEndAndAbandon", "aexa", 0, true, false, true}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

TEST(AudioRequest, EachTakeGetsOnlyWhatCameSince) {
  AudioRequest request;
  play(request, "aa");
  EXPECT_EQ(request.take().buffers.size(), 2u);
  play(request, "ae");
  AudioRequest::Batch second = request.take();
  EXPECT_EQ(second.buffers.size(), 1u);
  EXPECT_TRUE(second.ended);
  // After the end, a take returns at once with the end and no audio.
  AudioRequest::Batch third = request.take();
  EXPECT_TRUE(third.buffers.empty());
  EXPECT_TRUE(third.ended);
}

TEST(AudioRequest, APollTakesWhatCameSinceWithoutWaiting) {
  AudioRequest request;
  // poll() must return here with nothing queued, where take() would wait.
  AudioRequest::Batch none = request.poll();
  EXPECT_TRUE(none.buffers.empty());
  EXPECT_FALSE(none.ended || none.abandoned);
  play(request, "aa");
  EXPECT_EQ(request.poll().buffers.size(), 2u);
  play(request, "a");
  EXPECT_EQ(request.take().buffers.size(), 1u);
  play(request, "ax");
  AudioRequest::Batch abandoned = request.poll();
  EXPECT_TRUE(abandoned.buffers.empty());
  EXPECT_TRUE(abandoned.abandoned);
}

// What comes after the end of audio is kept for the next task, also once the task was
// abandoned, up to the newest keptAfterEndSecs of it; the next request takes it before its own.
TEST(AudioRequest, WhatComesAfterTheEndIsKeptForTheNextTask) {
  // The limit lies half a buffer above 3 ms, so rounding in the summed seconds cannot change how
  // many buffers fit.
  AudioRequest request(3.5 / 1000);  // three buffers of 1 ms
  play(request, "aa");
  EXPECT_TRUE(request.afterEnd().empty());
  play(request, "e");
  EXPECT_EQ(request.take().buffers.size(), 2u);
  // Five buffers come after the end, one before the abandonment and four after it. The fourth
  // brings the total to 4 ms, over 3.5, so the oldest goes; the fifth does the same, leaving
  // three.
  play(request, "axaaaa");
  std::deque<std::shared_ptr<const AudioBuffer>> kept = request.afterEnd();
  EXPECT_EQ(kept.size(), 3u);
  // The call before took the kept buffers away, so a second one finds none.
  EXPECT_TRUE(request.afterEnd().empty());

  AudioRequest next;
  // Appended before begin() is called, to show that begin() puts its buffers in front of audio
  // already queued.
  play(next, "a");
  auto first = buffer();
  next.begin({first});
  AudioRequest::Batch batch = next.take();
  ASSERT_EQ(batch.buffers.size(), 2u);
  EXPECT_EQ(batch.buffers.front(), first);

  // The default limit is 0, so audio after the end is not kept.
  AudioRequest keepsNone;
  play(keepsNone, "aeaa");
  EXPECT_TRUE(keepsNone.afterEnd().empty());
}

TEST(AudioRequest, PartialResultsAndPunctuationAreOffUntilAsked) {
  AudioRequest request;
  EXPECT_FALSE(request.partialResults());
  EXPECT_FALSE(request.addsPunctuation());
  request.setShouldReportPartialResults(true);
  EXPECT_TRUE(request.partialResults());
  EXPECT_FALSE(request.addsPunctuation());
  request.setAddsPunctuation(true);
  EXPECT_TRUE(request.addsPunctuation());
}

}  // namespace
}  // namespace harkline
