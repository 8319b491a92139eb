/*
 * Compares each offered text with the last one reported; a held text is not recorded, so it can
 * still go out on a later offer.
 */
#include "harkline/platform/linux/recognizer/partial_filter.h"

namespace harkline {

std::optional<std::string> PartialFilter::offer(const Hypothesis& hypothesis, double now,
                                                const Standing& standing) {
  const bool decodingOnceMore = hypothesis.origin == Origin::kDecodingOnceMore;
  // Updated even when the text is unchanged. Once set, late_ outlasts the backlog and clears only
  // when the newest audio has recent speech-like sound.
  if (standing.newestSinceSpeech < options_.quietSecs) {
    late_ = false;
  } else if (standing.mostWaited >= options_.lateSecs || decodingOnceMore) {
    late_ = true;
  }
  const std::string& text = hypothesis.text;
  if (text == last_) return std::nullopt;
  if (!last_.empty() && options_.holdBack) {
    if (standing.sinceSpeech >= options_.afterSpeechSecs || late_) return std::nullopt;
    if (decodingOnceMore && now - lastAt_ < options_.keepAliveSecs) return std::nullopt;
    if (hypothesis.origin == Origin::kDecodedOnceMore) return std::nullopt;
  }
  last_ = text;
  lastAt_ = now;
  return text;
}

}  // namespace harkline
