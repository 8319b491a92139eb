#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SEGMENTER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SEGMENTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/clock.h"
#include "harkline/platform/linux/recognizer/cpu_share.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/catch_up.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline {

// Decodes one task's utterance after another on one decoder, as a chain of segments. The decoder's
// own end of an utterance runs its later passes over all of it, so their cost grows with its
// length: a segment is ended at a pause the decoder hears after speech, or in speech without a
// pause at the quietest moment once it grows long, and the next one begins on the same decoder
// at once. The end of the task then only finishes the last segment. Texts of the segments are
// joined with single spaces.
//
// Each call says which search the task wants (Search); the segmenter switches at a segment's
// start, or cuts a segment to switch to the narrow search inside it.
//
// One per decoder, decoder thread only; does not own the decoder or the clock.
class Segmenter {
 public:
  struct Search {
    bool narrow = false;  // segments that begin take the narrow search
    bool now = false;     // the narrow search takes over inside the open segment: at once while
                          // it has had no speech, else at a quiet moment
    bool anyway = false;  // at the next buffer's quietest moment, quiet or not
  };

  Segmenter(SphinxDecoder& decoder, Clock& clock, const SegmenterOptions& options,
            const CatchUpOptions& pace);

  // Opens a task's utterance; false when the decoder refuses.
  bool begin(const Search& search);

  // Decodes the next samples of the open utterance. False when the decoder fails (nothing is open
  // any more).
  bool push(const std::vector<std::int16_t>& samples, const Search& search);

  // The text of the open utterance so far: the finished segments as they were last shown, then
  // the open segment's best hypothesis; empty when nothing was recognised.
  std::string hypothesis();

  // Samples of the task's audio decoded so far, counted from begin().
  std::uint64_t position() const { return position_; }
  // Where the audio that gave words ends: the end of the last segment that had words (the open
  // one's at position()); 0 when none had any.
  std::uint64_t wordsEnd() const;

  // Leaves out the finished segments that ended at or before `sample`: words the decoder made of
  // the room before the speech began there.
  void leaveOutBefore(std::uint64_t sample);

  // Whether the audio from `sample` on (at most position()) can be decoded once more in place of
  // what was decoded of it: no segment that ends after it had words before it.
  bool canDecodeAgainFrom(std::uint64_t sample) const;
  // Closes the open segment without a result (unless abandon() closed it), drops the finished
  // segments that ended after `sample`, and opens a segment there: the audio from `sample` on is
  // decoded once more. False when the decoder refuses (nothing is open then).
  bool decodeAgainFrom(std::uint64_t sample, const Search& search);

  // Closes the open segment without a result.
  void abandon();

  // Closes the open utterance: its final text (possibly empty), or nullopt when the decoder
  // failed.
  std::optional<std::string> end();

  // Whether the open segment has the narrow search.
  bool narrow() const { return narrow_; }
  const DecodingPace& pace() const { return pace_; }
  const CpuShare& cpuShare() const { return share_; }
  // How many segments the open or last utterance had so far, and how many of them were decoded
  // with the narrow search; for tests and benchmarks.
  int segments() const { return segments_; }
  int narrowSegments() const { return narrowSegments_; }

 private:
  bool startSegment(const Search& search);
  bool cut(const Search& search);
  bool process(const std::int16_t* samples, std::size_t count);

  SphinxDecoder& decoder_;
  Clock& clock_;
  const SegmenterOptions options_;
  DecodingPace pace_;
  CpuShare share_;
  bool narrow_ = false;

  struct Finished {
    std::string shown;  // the last live hypothesis
    std::string text;   // the final text
    std::uint64_t end = 0;
    std::uint64_t wordsAt = 0;  // where it had its first words
  };
  std::vector<Finished> finished_;
  std::uint64_t position_ = 0;
  int segments_ = 0;
  int narrowSegments_ = 0;

  // The open segment.
  bool open_ = false;
  std::size_t segmentSamples_ = 0;
  bool heardSpeech_ = false;
  std::uint64_t wordsAt_ = UINT64_MAX;  // where its hypothesis first had words; none yet
};

// The texts of a task's segments in order, joined with single spaces; empty or all-space texts
// are left out.
std::string joinedSegmentTexts(const std::vector<std::string>& finished, const std::string& last);

// Where to cut a stretch of samples: the middle of its quietest 20 ms window (the end when it is
// shorter than a window), and whether that window's energy is at most `quietRatio` of the
// loudest's.
struct QuietMoment {
  std::size_t at = 0;
  bool quiet = false;
};
QuietMoment quietestMoment(const std::int16_t* samples, std::size_t count, double quietRatio);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SEGMENTER_H_
