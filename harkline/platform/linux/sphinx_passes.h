#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_

#include <pocketsphinx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/sphinx_recognizer.h"

namespace harkline {

// The decoding passes of one utterance after another on one decoder: live decoding while audio
// comes, the end of the utterance, and the whole-utterance second pass over a fresh decoder's
// first utterance. Decoder thread only; does not own the decoder.
class SphinxPasses {
 public:
  SphinxPasses(ps_decoder_t* ps, const SphinxOptions& options) : ps_(ps), options_(options) {}

  // Opens an utterance; false when the decoder refuses.
  bool begin();

  // Live decoding of the next samples of the open utterance; false when the decoder fails (the
  // utterance is then closed).
  bool decode(const std::vector<std::int16_t>& samples);

  // The best text of the open utterance so far; empty when nothing was recognised.
  std::string hypothesis();

  // Closes the open utterance without a result.
  void abandon();

  // Closes the open utterance: its final text (possibly empty), or nullopt when the decoder
  // failed.
  std::optional<std::string> end();

 private:
  std::optional<std::string> decodeWhole(const std::vector<std::int16_t>& samples);

  ps_decoder_t* const ps_;
  const SphinxOptions options_;
  bool warm_ = false;  // the decoder has heard enough audio to normalise from it
  bool keepWhole_ = false;
  std::vector<std::int16_t> whole_;
  std::size_t decoded_ = 0;
  double cpuStart_ = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_
