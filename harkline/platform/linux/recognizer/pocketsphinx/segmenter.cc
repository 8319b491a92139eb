/*
 * Feeds audio to one decoder as consecutive utterances and stitches their texts together. begin()
 * opens the first segment, push() decodes each buffer and may close one segment and open the next
 * through cut(), and end() closes the last. Closed segments are stored with their positions in the
 * task's audio, which is what lets a caller drop early ones or rewind with decodeAgainFrom().
 */
#include "harkline/platform/linux/recognizer/pocketsphinx/segmenter.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace harkline {
namespace {

constexpr std::size_t kWindow = kSampleRate / 50;  // 20 ms
// Windows overlap by half, so a dip that straddles two windows is still covered by the one between
// them.
constexpr std::size_t kHop = kWindow / 2;

}  // namespace

std::string joinedSegmentTexts(const std::vector<std::string>& texts, const std::string& last) {
  std::string out;
  auto add = [&out](const std::string& text) {
    if (text.find_first_not_of(' ') == std::string::npos) return;
    if (!out.empty()) out += ' ';
    out += text;
  };
  for (const std::string& text : texts) add(text);
  add(last);
  return out;
}

QuietMoment quietestMoment(const std::int16_t* samples, std::size_t count, double quietRatio) {
  QuietMoment best;
  if (count < kWindow) {
    best.at = count;
    return best;
  }
  double low = -1, high = 0;
  for (std::size_t from = 0; from + kWindow <= count; from += kHop) {
    double energy = 0;
    for (std::size_t i = from; i < from + kWindow; ++i) {
      energy += static_cast<double>(samples[i]) * samples[i];
    }
    high = std::max(high, energy);
    // The strict comparison keeps the earliest of equally quiet windows. A negative low means that
    // none has been measured yet.
    if (low < 0 || energy < low) {
      low = energy;
      best.at = from + kWindow / 2;
    }
  }
  // All-zero samples count as quiet, since 0 <= 0 holds.
  best.quiet = low <= high * quietRatio;
  return best;
}

Segmenter::Segmenter(SphinxDecoder& decoder, Clock& clock, const SegmenterOptions& options,
                     const CatchUpOptions& pace)
    : decoder_(decoder), clock_(clock), options_(options), pace_(pace), share_(pace.shareKeep) {}

bool Segmenter::begin(const Search& search) {
  finished_.clear();
  position_ = 0;
  segments_ = 0;
  narrowSegments_ = 0;
  return startSegment(search);
}

bool Segmenter::startSegment(const Search& search) {
  if (search.narrow != narrow_) {
    // The search is chosen while no utterance is open, and narrow_ changes only once the decoder
    // accepts. narrow_ outlives a task, so begin() switches back if the last one ended narrow.
    if (!decoder_.selectSearch(search.narrow)) return false;
    narrow_ = search.narrow;
  }
  if (!decoder_.startUtterance()) return false;
  open_ = true;
  ++segments_;
  if (narrow_) ++narrowSegments_;
  segmentSamples_ = 0;
  heardSpeech_ = false;
  wordsAt_ = std::numeric_limits<std::uint64_t>::max();
  return true;
}

bool Segmenter::cut(const Search& search) {
  // The live text has to be read before endUtterance(), the final one after it. wordsAt_ is saved
  // here because startSegment() resets it.
  Finished segment{decoder_.hypothesis(), {}, position_, wordsAt_};
  open_ = false;
  if (!decoder_.endUtterance()) return false;
  segment.text = decoder_.hypothesis();
  finished_.push_back(std::move(segment));
  return startSegment(search);
}

bool Segmenter::process(const std::int16_t* samples, std::size_t count) {
  // A cut at the very end of a buffer leaves nothing for the new segment.
  if (count == 0) return true;
  const double start = clock_.nowSecs();
  const double cpuBefore = clock_.threadCpuSecs();
  if (!decoder_.process(samples, count)) {
    open_ = false;
    return false;
  }
  const double took = clock_.nowSecs() - start;
  pace_.add(count, took, decoder_.inSpeech());
  share_.add(took, clock_.threadCpuSecs() - cpuBefore);
  segmentSamples_ += count;
  // Where the first words were heard: which audio a segment's text may come from.
  if (wordsAt_ == std::numeric_limits<std::uint64_t>::max() && !decoder_.hypothesis().empty()) {
    // position_ hasn't advanced yet, so this is the start of the buffer that brought the first
    // words.
    wordsAt_ = position_;
  }
  position_ += count;
  return true;
}

bool Segmenter::push(const std::vector<std::int16_t>& samples, const Search& search) {
  const std::int16_t* data = samples.data();
  std::size_t count = samples.size();
  const double longest = options_.longestSecs * kSampleRate;
  const double softest = longest * options_.softCutShare;
  const bool switchDue = search.now && !narrow_;
  // Without speech so far there is no word to split, so the switch needs no quiet moment.
  if (switchDue && !heardSpeech_ && !cut(search)) return false;
  const double length = static_cast<double>(segmentSamples_ + count);
  if ((longest > 0 && length >= softest) || (switchDue && heardSpeech_)) {
    const QuietMoment point = quietestMoment(data, count, options_.quietRatio);
    // From softest up to longest only a quiet moment cuts; at longest the quietest one is taken
    // even if loud. The length already includes this buffer.
    if (point.quiet || (switchDue && search.anyway) || (longest > 0 && length >= longest)) {
      // The samples before the cut finish the old segment and the rest open the new one, so none
      // is lost or decoded twice.
      if (!process(data, point.at) || !cut(search)) return false;
      data += point.at;
      count -= point.at;
    }
  }
  if (!process(data, count)) return false;
  if (options_.atPauses) {
    if (decoder_.inSpeech()) {
      heardSpeech_ = true;
    } else if (heardSpeech_ &&
               static_cast<double>(segmentSamples_) >= options_.shortestSecs * kSampleRate) {
      // With shortestSecs at 4, a pause 2.5 s into the segment doesn't cut; heardSpeech_ stays
      // set, so a later buffer without speech can.
      return cut(search);
    }
  }
  return true;
}

std::string Segmenter::hypothesis() {
  std::vector<std::string> shown;
  for (const Finished& segment : finished_) shown.push_back(segment.shown);
  return joinedSegmentTexts(shown, decoder_.hypothesis());
}

std::uint64_t Segmenter::wordsEnd() const {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  if (open_ && wordsAt_ != kNone) return position_;
  for (auto it = finished_.rbegin(); it != finished_.rend(); ++it) {
    if (it->wordsAt != kNone) return it->end;
  }
  return 0;
}

void Segmenter::leaveOutBefore(std::uint64_t sample) {
  std::erase_if(finished_, [sample](const Finished& segment) { return segment.end <= sample; });
}

bool Segmenter::canDecodeAgainFrom(std::uint64_t sample) const {
  // decodeAgainFrom() discards this segment whole, so words before the sample would be lost. With
  // a phrase at 0.5 to 1.5 s in a segment ending near 1.8 s, 1.0 s is refused and 2.2 s allowed.
  if (open_ && wordsAt_ < sample) return false;
  return std::none_of(finished_.begin(), finished_.end(), [sample](const Finished& segment) {
    return segment.end > sample && segment.wordsAt < sample;
  });
}

bool Segmenter::decodeAgainFrom(std::uint64_t sample, const Search& search) {
  abandon();
  std::erase_if(finished_, [sample](const Finished& segment) { return segment.end > sample; });
  position_ = std::min(position_, sample);
  return startSegment(search);
}

void Segmenter::abandon() {
  // The open_ check makes a second call harmless, as when decodeAgainFrom() follows an abandon().
  if (open_) decoder_.endUtterance();
  open_ = false;
}

std::optional<std::string> Segmenter::end() {
  open_ = false;
  if (!decoder_.endUtterance()) return std::nullopt;
  std::vector<std::string> texts;
  // Final texts are joined here, so the result can differ from what hypothesis() last showed.
  for (const Finished& segment : finished_) texts.push_back(segment.text);
  return joinedSegmentTexts(texts, decoder_.hypothesis());
}

}  // namespace harkline
