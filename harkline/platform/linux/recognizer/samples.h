#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_SAMPLES_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_SAMPLES_H_

namespace harkline {

// The audio every stage after the conversion, and every engine, takes: mono signed 16-bit samples
// at this rate, the one the speech models are made for.
inline constexpr int kSampleRate = 16000;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_SAMPLES_H_
