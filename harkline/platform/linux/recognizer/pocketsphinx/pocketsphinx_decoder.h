#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_POCKETSPHINX_DECODER_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_POCKETSPHINX_DECODER_H_

#include <memory>

#include "harkline/platform/linux/recognizer/pocketsphinx/decoder.h"
#include "harkline/platform/linux/recognizer/pocketsphinx/options.h"

namespace harkline {

// Any thread; serialised inside. PocketSphinx with the US English model in `options.modelDir`
// (empty: the folder found when the program was built), the settings of `options.decoder` and
// then `options.decoderArgs`; with `options.catchUp.narrowWhenBehind`, a second, narrower search
// beside its own; its normalisation starts from `options.startMeans`. nullptr when the model or
// an argument is refused. The decoder is then used on one thread at a time.
std::unique_ptr<SphinxDecoder> loadPocketsphinxDecoder(const SphinxOptions& options);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_POCKETSPHINX_DECODER_H_
