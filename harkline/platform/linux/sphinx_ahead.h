#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_AHEAD_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_AHEAD_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "harkline/platform/linux/sphinx_energy.h"
#include "harkline/platform/linux/sphinx_front_end.h"
#include "harkline/platform/linux/sphinx_request.h"

namespace harkline {

// One task's audio between its request and the decoder. Audio is turned into the decoder's input
// and run through the task's energy test as soon as it is taken, before it is decoded, so that
// decoding that is behind knows what the newest audio holds: whether the speaker has stopped
// since.
//
// One per task, decoder thread only; does not own the request.
class SphinxAhead {
 public:
  // One buffer's worth, measured.
  struct Piece {
    std::vector<std::int16_t> samples;  // the decoder's input
    bool speechHeard = false;           // the energy test's verdict by their end
    double sinceSpeech = 0;             // its seconds since speech-like sound there
    double secs = 0;                    // of the audio taken
  };

  explicit SphinxAhead(SphinxRequest& request) : request_(request) {}

  // Waits until the request has audio, its end or its abandonment, and takes it all.
  void take();

  // Takes what has come since, without waiting.
  void poll();

  // Pieces taken and not yet handed on, oldest first, and their seconds of audio.
  bool empty() const { return waiting_.empty(); }
  double waitingSecs() const { return waitingSecs_; }
  Piece next();

  // The most seconds of audio that waited since the last take: what it took, or more that came
  // by a poll while the decoding of what it took went on, as while audio is decoded once more.
  double behindSecs() const { return behindSecs_; }

  // What the request said by the last take or poll.
  bool ended() const { return ended_; }
  bool lost() const { return lost_; }
  bool abandoned() const { return abandoned_; }

  // At the end of the task's audio, once every piece was handed on: what the conversion still
  // holds, measured too. Valid until the next call.
  const std::vector<std::int16_t>& flush();

  // The energy test, up to the newest audio taken.
  const SphinxEnergyGate& energy() const { return energy_; }

 private:
  void measure(SphinxRequest::Batch batch);

  SphinxRequest& request_;
  SphinxFrontEnd frontEnd_;
  SphinxEnergyGate energy_;
  std::deque<Piece> waiting_;
  double waitingSecs_ = 0;
  double behindSecs_ = 0;
  bool ended_ = false;
  bool lost_ = false;
  bool abandoned_ = false;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_AHEAD_H_
