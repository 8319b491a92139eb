/*
 * Decides which of a task's hypotheses to report: again() sets a hold, and offer() weighs it
 * against speech timing, backlog and the last reported text.
 */
#include "harkline/platform/linux/sphinx_partials.h"

namespace harkline {

std::optional<std::string> SphinxPartials::offer(const std::string& text, double now,
                                                 const Standing& standing) {
  if (standing.newestSinceSpeech < kQuietSecs) {
    late_ = false;
  } else if (standing.behind >= kLateSecs || hold_ == Hold::kDecoding) {
    // Stays set after the backlog clears, until newer speech resets it.
    late_ = true;
  }
  if (text == last_) return std::nullopt;
  if (!last_.empty()) {
    if (standing.sinceSpeech >= kAfterSpeechSecs || late_) return std::nullopt;
    if (hold_ == Hold::kDecoding && now - lastAt_ < kKeepAliveSecs) return std::nullopt;
    if (hold_ == Hold::kGiven && text == given_) return std::nullopt;
  }
  // A reported text ends this hold, but kDecoding lasts until again(false), so its keep-alive
  // spacing goes on.
  if (hold_ == Hold::kGiven) hold_ = Hold::kNone;
  last_ = text;
  lastAt_ = now;
  return text;
}

void SphinxPartials::again(bool decoding, const std::string& text) {
  if (decoding) {
    hold_ = Hold::kDecoding;
    return;
  }
  hold_ = Hold::kGiven;
  given_ = text;
}

}  // namespace harkline
