#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_FRONT_END_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_FRONT_END_H_

#include <pocketsphinx.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harkline/platform/audio.h"
#include "harkline/platform/linux/resampler.h"

namespace harkline {

// Turns the buffers one task takes into the decoder's input, 16 kHz mono signed 16-bit samples.
// One per task, used on the decoder thread only: the rate conversion keeps its filter state from
// one buffer to the next.
class SphinxFrontEnd {
 public:
  SphinxFrontEnd();

  // Decoder thread. The decoder's samples for `buffer`, valid until the next call. Buffers
  // already at 16 kHz mono pass through unchanged.
  const std::vector<std::int16_t>& samples(const AudioBuffer& buffer);

  // Decoder thread, at the end of the task's audio. What the conversion still holds.
  const std::vector<std::int16_t>& flush();

 private:
  Resampler resampler_;
  std::vector<std::int16_t> out_;
};

// Any thread; serialised inside. A decoder with the US English model, the built-in settings and
// then `overrides` (flag and value pairs, which win over the built-in ones), its own search
// active; with `narrowSearch`, a second, narrower search named kSphinxNarrowSearch beside it.
// nullptr when the model or an argument is refused. The caller owns the decoder (ps_free).
ps_decoder_t* loadSphinxDecoder(const std::vector<std::string>& overrides, bool narrowSearch);

// Decoder thread, or the loader. The name of the search that the decoder was made with.
std::string sphinxOwnSearch(ps_decoder_t* ps);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_FRONT_END_H_
