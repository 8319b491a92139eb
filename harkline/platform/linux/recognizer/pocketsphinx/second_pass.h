#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SECOND_PASS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SECOND_PASS_H_

#include <cstdint>
#include <vector>

#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline {

// A task's speech decoded once more at the end of its audio, when there is the time. The first
// pass began from what the decoder had heard before: typical speech's means for a fresh decoder,
// another speaker or room for a warm one. By the end of the audio its normalisation and
// its front end's noise estimate have heard this task's own speech and room, and a second pass
// starts from them.
//
// Keeps the samples the decoder is given, at most `longestSecs` of the newest; the utterance says
// which stretch to decode once more and what a second of it costs now.
//
// One per utterance, decoder thread only.
class SecondPass {
 public:
  // `fresh`: whether the task began on a decoder that had heard no speech; only such a task's
  // speech is decoded once more.
  SecondPass(const SecondPassOptions& options, bool fresh);

  // The samples the decoder is given next, from sample `at` of the task's audio on: what was
  // kept from `at` on is replaced, as when audio is decoded once more.
  void keep(std::uint64_t at, const std::vector<std::int16_t>& samples);

  // The stretch to decode once more for speech heard from sample `onset` to `wordsEnd`: from
  // lookBehindSecs before the onset to tailSecs after the words, within what was kept.
  struct Stretch {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  Stretch stretch(std::uint64_t onset, std::uint64_t wordsEnd) const;

  // Whether decoding `stretch` once more at `pace` (wall seconds per second of audio) fits in
  // what is left of the task's budget `spentSecs` after the end of its audio, and all of it was
  // kept.
  bool fits(const Stretch& stretch, double pace, double spentSecs) const;

  // Whether a task whose audio ended at `endedSecs` on the clock has run out of time for the
  // pass at `nowSecs`: it is given up then, and the first pass's text stands.
  bool overdue(double endedSecs, double nowSecs) const { return nowSecs - endedSecs > budgetSecs_; }

  // The kept samples of `stretch`.
  std::vector<std::int16_t> samples(const Stretch& stretch) const;

 private:
  const SecondPassOptions options_;
  const double budgetSecs_;
  std::size_t longest_;
  std::uint64_t start_ = 0;  // the task's sample that kept_ begins with
  std::vector<std::int16_t> kept_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SECOND_PASS_H_
