#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_COLD_START_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_COLD_START_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline {

// A fresh decoder normalises its features with typical speech's means (`startMeans`) until it
// has heard several seconds of speech, and its first words come out wrong whenever the speaker or
// the microphone is not what those means expect. This listens alongside the decoder with a copy of
// its front end and keeps the audio from shortly before the first frames the front end lets
// through. Once `speechSecs` of them have come and their loudness has risen as speech does, or
// such speech has ended, the decoder's normalisation can be started from their means, and the
// kept audio decoded once more with it when there is the time. Both wait for the task's speech
// detector to have heard speech-like sound: a room that gets louder rises too, and its frames
// would start the normalisation from the room. Frames that do not count as speech (the front end
// lets the first second of any room through while it learns it) are dropped from the keeping as
// they end, or once twice `speechSecs` of audio is kept, and the listening goes on.
//
// One per decoder, decoder thread only; does not own the decoder. With `speechSecs` 0, or when
// the decoder's front end cannot be copied, it is never due and the decoder keeps the means it
// started from.
class ColdStart {
 public:
  ColdStart(SphinxDecoder& decoder, const ColdStartOptions& options);

  // What is due after some audio: nothing, prime() alone, or prime() and decoding what it hands
  // over once more, in place of the utterance decoded so far.
  enum class Due { kNothing, kPrime, kReplay };

  // Listens to the next samples of a task, which the decoder is given as they come; `speechHeard`
  // tells whether the task's speech detector has passed by their end. `replayPace` is the wall time
  // per second of audio that decoding the kept audio once more would take now (infinite: no
  // time); it is replayed when that fits in replaySecs.
  Due push(const std::vector<std::int16_t>& samples, bool speechHeard, double replayPace);

  // At the end of a task's audio: due when what was kept is speech enough to start from.
  // Otherwise listening goes on in the next task.
  Due flush(bool speechHeard, double replayPace);

  // Only when due. Sets the decoder's normalisation from the speech heard and hands over the
  // audio kept, the last samples pushed last; listening ends.
  std::vector<std::int16_t> prime();

  // Audio kept so far: seconds, and samples.
  double keptSecs() const;
  std::size_t keptSamples() const { return kept_.size(); }

  // Drops what is kept, as when a task is given up.
  void forget();

  // Whether the normalisation was set from speech, and whether it still can be: listening goes
  // on for the first speech.
  bool primed() const { return primed_; }
  bool listening() const { return !done_; }

 private:
  void listen(const std::vector<std::int16_t>& samples);
  bool speech(std::size_t fewest, bool speechHeard) const;
  Due due(double replayPace);
  void drop();

  SphinxDecoder& decoder_;
  const ColdStartOptions options_;
  std::unique_ptr<SphinxFeatures> fe_;  // a copy of the decoder's front end, listening alongside
  std::size_t lookBehind_ = 0;          // samples
  bool done_ = false;
  bool due_ = false;
  bool primed_ = false;
  std::size_t wantFrames_ = 0;
  std::size_t longestKeep_ = 0;
  bool letThrough_ = false;  // the copy let frames through in the last samples
  // The frames let through since the keeping began: count, sums, their loudness (smoothed), its
  // lowest so far and the most it rose above that.
  std::size_t frames_ = 0;
  std::vector<double> sums_;
  double smoothed_ = 0;
  double lowest_ = 0;
  double rise_ = 0;
  std::vector<std::int16_t> kept_;
  std::vector<std::int16_t> before_;  // the latest samples before the keeping began
  std::vector<float> output_;         // the copy's output frames
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_COLD_START_H_
