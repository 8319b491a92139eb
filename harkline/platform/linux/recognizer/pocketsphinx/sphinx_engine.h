#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SPHINX_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SPHINX_ENGINE_H_

#include <memory>

#include "harkline/platform/linux/recognizer/clock.h"
#include "harkline/platform/linux/recognizer/engine.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/catch_up.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/cold_start.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/segmenter.h"

namespace harkline {

// PocketSphinx behind the engine door (README.md beside this file). Its utterance decodes the
// audio as it comes, in segments cut at pauses, on a narrow search while decoding is behind or
// the decoder is fresh; a fresh decoder's first speech is decoded once more once its
// normalisation has started from it, and a fresh decoder's first task once more at the end of
// its audio when there is the time.
//
// What carries over from one task to the next (the decoder and its normalisation, the cold
// start's listening, the segmenter and the pace it measures, the catch-up state, whether a task
// has ended with words) is the engine's; the second pass is each utterance's own.
//
// Decoder thread only; the clock, and a decoder it does not own, must outlive it.
class SphinxEngine : public Engine {
 public:
  SphinxEngine(SphinxDecoder& decoder, Clock& clock, const SphinxOptions& options);
  SphinxEngine(std::unique_ptr<SphinxDecoder> decoder, Clock& clock, const SphinxOptions& options);

  std::unique_ptr<Utterance> begin(UtteranceHost& host) override;
  const SuppressorOptions& suppressor() const override { return options_.suppressor; }

  // What its utterances share; theirs while one runs.
  struct Carried {
    Carried(SphinxDecoder& decoder, Clock& clock, const SphinxOptions& options);
    SphinxDecoder& decoder;
    ColdStart coldStart;
    Segmenter segmenter;
    CatchUp catchUp;
    bool warm = false;  // a task has ended with words
  };

 private:
  std::unique_ptr<SphinxDecoder> owned_;
  Clock& clock_;
  const SphinxOptions options_;
  Carried carried_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_SPHINX_ENGINE_H_
