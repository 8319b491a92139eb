#include "harkline/platform/linux/recognizer/input_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harkline/platform/linux/recognizer/testing/test_audio.h"

namespace harkline {
namespace {

using testaudio::appendInBuffers;

// Room, then voiced speech taken by a take, then room taken by a poll while the speech still
// waits: each piece keeps the speech detector's verdict at its own end, in order, while the
// detector itself is at the newest audio.
TEST(InputQueue, EachPieceKeepsItsOwnVerdictWhileTheDetectorIsAtTheNewestAudio) {
  using testaudio::faint;
  AudioRequest request;
  InputQueue queue(request, {});
  queue.poll();
  EXPECT_TRUE(queue.empty());
  appendInBuffers(request, testaudio::joined({faint(1.0), testaudio::voiced(1.0, 8000, 3)}));
  queue.take();
  EXPECT_NEAR(queue.waitingSecs(), 2.0, 1e-9);
  EXPECT_LT(queue.verdict().secsSinceSpeech, 0.3);
  appendInBuffers(request, faint(1.0));
  request.endAudio();
  queue.poll();
  EXPECT_TRUE(queue.ended());
  EXPECT_FALSE(queue.lost());
  EXPECT_NEAR(queue.waitingSecs(), 3.0, 1e-9);
  EXPECT_GT(queue.verdict().secsSinceSpeech, 0.7);

  std::vector<InputQueue::Piece> pieces;
  while (!queue.empty()) pieces.push_back(queue.next());
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(queue.waitingSecs(), 0);
  EXPECT_FALSE(pieces[2].verdict.speech);  // room only
  EXPECT_TRUE(pieces[7].verdict.speech);
  EXPECT_EQ(pieces[7].verdict.onsetSample, queue.verdict().onsetSample);
  // At the voiced second's first frames, not in the room before them.
  EXPECT_GE(queue.verdict().onsetSample, 15500u);
  EXPECT_LT(queue.verdict().onsetSample, 32000u);
  EXPECT_LT(pieces[7].verdict.secsSinceSpeech, 0.3);
  EXPECT_GT(pieces[11].verdict.secsSinceSpeech, 0.7);
  EXPECT_EQ(pieces[11].samples.size(), 16000u - 3 * 4096u);
  EXPECT_TRUE(queue.flush().empty());
}

// A take finds one buffer; while it is decoded, more comes by a poll: all of that waited, even
// once it is handed on, until the next take finds the decoding caught up.
TEST(InputQueue, AudioThatCameWhileDecodingWentOnCountsAsWaited) {
  AudioRequest request;
  InputQueue queue(request, {});
  appendInBuffers(request, testaudio::faint(0.256));
  queue.take();
  EXPECT_NEAR(queue.mostWaitedSecs(), 0.256, 1e-9);
  appendInBuffers(request, testaudio::faint(1.024));
  queue.poll();
  queue.poll();
  EXPECT_NEAR(queue.mostWaitedSecs(), 1.28, 1e-9);
  while (!queue.empty()) queue.next();
  queue.poll();
  EXPECT_NEAR(queue.mostWaitedSecs(), 1.28, 1e-9);
  appendInBuffers(request, testaudio::faint(0.256));
  queue.take();
  EXPECT_NEAR(queue.mostWaitedSecs(), 0.256, 1e-9);
}

TEST(InputQueue, ALostCaptureOrAnAbandonmentIsKept) {
  AudioRequest lost;
  InputQueue fromLost(lost, {});
  appendInBuffers(lost, testaudio::faint(0.5));
  auto marker = std::make_shared<AudioBuffer>();
  marker->inputLost = true;
  lost.append(marker);
  fromLost.take();
  EXPECT_TRUE(fromLost.ended());
  EXPECT_TRUE(fromLost.lost());
  EXPECT_FALSE(fromLost.empty());

  AudioRequest abandoned;
  InputQueue fromAbandoned(abandoned, {});
  appendInBuffers(abandoned, testaudio::faint(0.5));
  fromAbandoned.take();
  abandoned.abandon();
  fromAbandoned.poll();
  EXPECT_TRUE(fromAbandoned.abandoned());
  EXPECT_FALSE(fromAbandoned.ended());
}

}  // namespace
}  // namespace harkline
