/*
 * Lets an offered text through or holds it back by comparing it with the last one reported, the
 * lateness offer() tracks and the hold again() sets.
 */
#include "harkline/platform/linux/sphinx/partial_filter.h"

namespace harkline {

std::optional<std::string> PartialFilter::offer(const std::string& text, double now,
                                                const Standing& standing) {
  // When neither branch applies late_ keeps its value, so lateness outlasts the backlog until
  // speech is recent again.
  if (standing.newestSinceSpeech < options_.quietSecs) {
    late_ = false;
  } else if (standing.mostWaited >= options_.lateSecs || hold_ == Hold::kDecoding) {
    late_ = true;
  }
  if (text == last_) return std::nullopt;
  if (!last_.empty() && options_.holdBack) {
    if (standing.sinceSpeech >= options_.afterSpeechSecs || late_) return std::nullopt;
    if (hold_ == Hold::kDecoding && now - lastAt_ < options_.keepAliveSecs) return std::nullopt;
    if (hold_ == Hold::kGiven && text == given_) return std::nullopt;
  }
  // Newer audio changed the given text, so returning to it later counts as an ordinary change.
  if (hold_ == Hold::kGiven) hold_ = Hold::kNone;
  // Held texts never get here, so the same text offered again can still go out.
  last_ = text;
  lastAt_ = now;
  return text;
}

void PartialFilter::again(bool decoding, const std::string& text) {
  if (decoding) {
    hold_ = Hold::kDecoding;
    return;
  }
  hold_ = Hold::kGiven;
  given_ = text;
}

}  // namespace harkline
