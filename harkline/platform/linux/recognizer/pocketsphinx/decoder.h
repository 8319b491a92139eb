#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_DECODER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harkline {

// A copy of the decoder's front end that listens alongside it: the feature frames (cepstra, the
// first value the frame's loudness) the decoder would make of the same samples. Decoder thread
// only.
class SphinxFeatures {
 public:
  virtual ~SphinxFeatures() = default;

  // Values per frame, and frames per second of audio.
  virtual std::size_t width() const = 0;
  virtual double frameRate() const = 0;

  // Appends to `frames` (width() values each) the frames that `samples` let through after those
  // before. False when the front end fails; it is of no use then.
  virtual bool push(const std::vector<std::int16_t>& samples, std::vector<float>& frames) = 0;

  // The next samples do not follow on from the last. False when the front end fails.
  virtual bool restart() = 0;
};

// The speech decoder the pipeline drives: one utterance open at a time, on one of two searches
// (its own, and a narrower one that costs less). Decoder thread only. A call that fails returns
// false; after a failed process() no utterance is open.
class SphinxDecoder {
 public:
  virtual ~SphinxDecoder() = default;

  // Whether the narrow search exists, and which search the next utterance uses.
  virtual bool hasNarrowSearch() const = 0;
  virtual bool selectSearch(bool narrow) = 0;

  virtual bool startUtterance() = 0;
  // Decodes the next samples of the open utterance.
  virtual bool process(const std::int16_t* samples, std::size_t count) = 0;
  // Closes the open utterance; its last passes run over all of it.
  virtual bool endUtterance() = 0;
  // The best text of the open or last utterance; empty when it holds no words.
  virtual std::string hypothesis() = 0;
  // Whether the decoder's own voice-activity detection holds the latest audio for speech.
  virtual bool inSpeech() = 0;

  // A copy of the front end, or nullptr when the decoder's normalisation cannot be set.
  virtual std::unique_ptr<SphinxFeatures> copyFrontEnd() = 0;
  // Starts the live normalisation from these means of `frames` frames, as if it had heard them.
  virtual void setNormalisation(const std::vector<double>& means, std::size_t frames) = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_DECODER_H_
