#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/sphinx_recognizer.h"

namespace harkline {

// The decoding passes of one task's utterance after another on one decoder: live decoding while
// audio comes, the end of the utterance, and the whole-utterance second pass over a fresh
// decoder's first speech.
//
// The decoder's own end of an utterance runs its later passes over all of it, so their cost grows
// with its length. A task's utterance is therefore decoded as a chain of segments: the decoder's
// utterance is ended at a pause it hears after speech once the segment is long enough
// (SphinxOptions), in speech without a pause at the quietest moment once a segment grows long,
// and the next one begins on the same decoder at once. The end of the task then only finishes the
// last segment. Texts of the segments are joined with single spaces.
//
// When live decoding falls behind the audio (a busy machine), the next segments are decoded with
// the decoder's narrow search until it has caught up again.
//
// Decoder thread only; does not own the decoder.
class SphinxPasses {
 public:
  // `ps` has its own search active and may hold a narrow one (kSphinxNarrowSearch).
  SphinxPasses(ps_decoder_t* ps, const SphinxOptions& options);

  // Opens a task's utterance; false when the decoder refuses.
  bool begin();

  // Live decoding of the next samples of the open utterance. `queuedSecs` is the audio that waits
  // behind them, which with the pace of decoding tells whether decoding keeps up. False when the
  // decoder fails (nothing is open any more).
  bool decode(const std::vector<std::int16_t>& samples, double queuedSecs);

  // The text of the open utterance so far: the finished segments as they were last shown, then
  // the current segment's best hypothesis; empty when nothing was recognised.
  std::string hypothesis();

  // Closes the open utterance without a result.
  void abandon();
  // Closes the open utterance without a result and opens the task's utterance anew, its
  // finished segments dropped too; false when the decoder refuses (nothing is open then).
  bool restart();
  // Whether the decoder's voice-activity test holds the latest audio for speech.
  bool inSpeech() const { return ps_get_in_speech(ps_) != 0; }

  // While live decoding is provisional, segments that begin take the narrow search: their audio
  // is to be decoded once more (a fresh decoder's first speech, see SphinxColdStart), and from
  // the model's built-in means the decoder's own search ran four to five times slower than real
  // time on speech, so that a fresh decoder fell behind before its first words.
  void setProvisional(bool provisional) { provisional_ = provisional; }

  // Closes the open utterance: its final text (possibly empty), or nullopt when the decoder
  // failed.
  std::optional<std::string> end();

  // How many segments the open or last utterance had so far, and how many of them were decoded
  // with the narrow search; for tests and benchmarks.
  int segments() const { return segments_; }
  // Live decoding's wall time per audio second of speech so far (running average over the
  // buffers that ended in speech, the dearest; 0 before any), or of all audio when it is more;
  // and whether decoding is behind the audio.
  double speechPace() const { return std::max(pace_, speechPace_); }
  bool behind() const { return behind_; }
  // The share of a core live decoding has had lately: its CPU time over its wall time (1 before
  // any). Below 1 the machine is busy with other work too, and decoding costs that much more wall
  // time than CPU time.
  double cpuShare() const { return wallSum_ > 0 ? cpuSum_ / wallSum_ : 1.0; }
  // Whether the open segment has the narrow search, and about how much dearer the decoder's own
  // search is.
  bool narrow() const { return narrow_; }
  static constexpr double kWideOverNarrowCost = 2.5;
  int narrowSegments() const { return narrowSegments_; }

 private:
  bool startSegment();
  std::optional<std::string> endSegment();
  bool cut();
  bool process(const std::int16_t* samples, std::size_t count);
  std::string segmentHypothesis();
  std::optional<std::string> decodeWhole(const std::vector<std::int16_t>& samples);

  ps_decoder_t* const ps_;
  const SphinxOptions options_;
  const std::string wide_;  // the name of the decoder's own search
  const bool hasNarrow_;
  bool warm_ = false;  // the decoder has heard enough audio to normalise from it
  bool narrow_ = false;
  bool behind_ = false;
  bool provisional_ = false;
  double pace_ = 0;        // live decoding's wall time per audio second, running average
  double speechPace_ = 0;  // the same over buffers that ended in speech
  double wallSum_ = 0;     // decaying sums of live decoding's wall and thread CPU time
  double cpuSum_ = 0;

  std::vector<std::string> shown_;   // finished segments: last live hypothesis
  std::vector<std::string> finals_;  // finished segments: final text
  int segments_ = 0;
  int narrowSegments_ = 0;

  // The current segment.
  std::size_t segmentSamples_ = 0;
  bool heardSpeech_ = false;
  bool keepWhole_ = false;
  std::vector<std::int16_t> whole_;
  double cpuStart_ = 0;
};

// Any thread. The texts of a task's segments in order, joined with single spaces; empty or
// all-space texts are left out.
std::string joinedSegmentTexts(const std::vector<std::string>& finished, const std::string& last);

// Where to cut a stretch of samples: the middle of its quietest 20 ms window (the end when it is
// shorter than a window), and whether that window is clearly quieter than its loudest.
struct QuietMoment {
  std::size_t at = 0;
  bool quiet = false;
};
QuietMoment quietestMoment(const std::int16_t* samples, std::size_t count);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_PASSES_H_
