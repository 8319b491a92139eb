#include "harkline/platform/linux/sphinx/input_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harkline/platform/linux/sphinx/test_audio.h"

namespace harkline {
namespace {

using testaudio::appendInBuffers;

// Room, then voiced speech taken by a take, then room taken by a poll while the speech still
// waits: each piece keeps the energy test's verdict at its own end, in order, while the test
// itself is at the newest audio.
TEST(InputQueue, EachPieceKeepsItsOwnVerdictWhileTheTestIsAtTheNewestAudio) {
  using testaudio::faint;
  SphinxRequest request;
  InputQueue ahead(request, {});
  ahead.poll();
  EXPECT_TRUE(ahead.empty());
  appendInBuffers(request, testaudio::joined({faint(1.0), testaudio::voiced(1.0, 8000, 3)}));
  ahead.take();
  EXPECT_NEAR(ahead.waitingSecs(), 2.0, 1e-9);
  EXPECT_LT(ahead.speechTest().secsSinceSpeech(), 0.3);
  appendInBuffers(request, faint(1.0));
  request.endAudio();
  ahead.poll();
  EXPECT_TRUE(ahead.ended());
  EXPECT_FALSE(ahead.lost());
  EXPECT_NEAR(ahead.waitingSecs(), 3.0, 1e-9);
  EXPECT_GT(ahead.speechTest().secsSinceSpeech(), 0.7);

  std::vector<InputQueue::Piece> pieces;
  while (!ahead.empty()) pieces.push_back(ahead.next());
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(ahead.waitingSecs(), 0);
  EXPECT_FALSE(pieces[2].speechHeard);  // room only
  EXPECT_TRUE(pieces[7].speechHeard);
  EXPECT_LT(pieces[7].sinceSpeech, 0.3);
  EXPECT_GT(pieces[11].sinceSpeech, 0.7);
  EXPECT_EQ(pieces[11].samples.size(), 16000u - 3 * 4096u);
  EXPECT_TRUE(ahead.flush().empty());
}

// A take finds one buffer; while it is decoded, more comes by a poll: all of that waited, even
// once it is handed on, until the next take finds the decoding caught up.
TEST(InputQueue, AudioThatCameWhileDecodingWentOnCountsAsWaited) {
  SphinxRequest request;
  InputQueue ahead(request, {});
  appendInBuffers(request, testaudio::faint(0.256));
  ahead.take();
  EXPECT_NEAR(ahead.mostWaitedSecs(), 0.256, 1e-9);
  appendInBuffers(request, testaudio::faint(1.024));
  ahead.poll();
  ahead.poll();
  EXPECT_NEAR(ahead.mostWaitedSecs(), 1.28, 1e-9);
  while (!ahead.empty()) ahead.next();
  ahead.poll();
  EXPECT_NEAR(ahead.mostWaitedSecs(), 1.28, 1e-9);
  appendInBuffers(request, testaudio::faint(0.256));
  ahead.take();
  EXPECT_NEAR(ahead.mostWaitedSecs(), 0.256, 1e-9);
}

TEST(InputQueue, ALostCaptureOrAnAbandonmentIsKept) {
  SphinxRequest lost;
  InputQueue fromLost(lost, {});
  appendInBuffers(lost, testaudio::faint(0.5));
  auto marker = std::make_shared<AudioBuffer>();
  marker->inputLost = true;
  lost.append(marker);
  fromLost.take();
  EXPECT_TRUE(fromLost.ended());
  EXPECT_TRUE(fromLost.lost());
  EXPECT_FALSE(fromLost.empty());

  SphinxRequest abandoned;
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
