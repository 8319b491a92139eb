#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_COLD_START_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_COLD_START_H_

#include <pocketsphinx.h>

#include <cstdint>
#include <vector>

namespace harkline {

// A fresh decoder normalises its features with the model's built-in means until it has heard
// several seconds of speech, and its first words come out wrong whenever the speaker or the
// microphone is not what those means expect. This listens ahead of the decoder with a copy of
// its front end: from the first frames the front end lets through it holds the decoder's input
// back until `speechSecs` of them have come and their loudness has risen as speech does, starts
// the decoder's normalisation from their means, and hands the held audio over. Frames that do not
// rise (the front end lets the first second of any room through while it learns it) are handed
// over as they end, or once twice `speechSecs` of audio is held, and the listening goes on.
//
// One per decoder, decoder thread only; does not own the decoder. With `speechSecs` 0, or when
// the decoder's front end cannot be copied, every sample passes as it comes and the decoder keeps
// its built-in means.
class SphinxColdStart {
 public:
  SphinxColdStart(ps_decoder_t* ps, double speechSecs);
  ~SphinxColdStart();
  SphinxColdStart(const SphinxColdStart&) = delete;
  SphinxColdStart& operator=(const SphinxColdStart&) = delete;

  // The samples to decode now, valid until the next call: `samples` itself while nothing is held
  // and once the normalisation is set, nothing while holding, and all that was held (these
  // samples last) when the hold ends.
  const std::vector<std::int16_t>& push(const std::vector<std::int16_t>& samples);

  // At the end of a task's audio: whatever is still held, the normalisation set first when what
  // was held is speech enough to go on. Listening goes on in the next task until it is set.
  const std::vector<std::int16_t>& flush();

  // Drops whatever is held, as when a task is given up.
  void forget();

  // Whether the normalisation was set from speech.
  bool primed() const { return primed_; }

 private:
  void listen(const std::vector<std::int16_t>& samples);
  bool speech(std::size_t fewest) const;
  void prime();
  void release();

  ps_decoder_t* const ps_;
  fe_t* fe_ = nullptr;  // a copy of the decoder's front end, listening ahead of it
  bool done_ = false;
  bool primed_ = false;
  std::size_t wantFrames_ = 0;
  std::size_t longestHold_ = 0;
  bool letThrough_ = false;  // the copy let frames through in the last samples
  // The frames let through since the hold began: count, sums, their loudness (smoothed), its
  // lowest so far and the most it rose above that.
  std::size_t frames_ = 0;
  std::vector<double> sums_;
  double smoothed_ = 0;
  double lowest_ = 0;
  double rise_ = 0;
  std::vector<std::int16_t> held_;
  std::vector<std::int16_t> out_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_COLD_START_H_
