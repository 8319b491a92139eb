#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_LEVELS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_LEVELS_H_

#include <cmath>

namespace harkline {

// Below one step of the samples' scale a window is digital silence: no room noise, no floor.
inline bool digitalSilence(double meanSquare) { return meanSquare < 1; }

// The level of a window of signed 16-bit samples from its mean square, in dB of full scale.
inline double dbfs(double meanSquare) { return 10 * std::log10(meanSquare / (32768.0 * 32768.0)); }

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_LEVELS_H_
