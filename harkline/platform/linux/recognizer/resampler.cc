/*
 * Turns 16-bit audio of varying formats into mono at one output rate, appending to the caller's
 * vector. Mono input already at that rate is copied; the rest is mixed down and streamed through a
 * soxr resampler that lives until the format changes or flush() is called. Because soxr holds back
 * some samples, the caller has the whole sound only after flush().
 */
#include "harkline/platform/linux/recognizer/resampler.h"

#include <algorithm>
#include <cmath>

namespace harkline {

Resampler::Resampler(double outputRate) : outputRate_(outputRate) {}

Resampler::~Resampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

void Resampler::push(const AudioBuffer& buffer, std::vector<std::int16_t>& out) {
  const AudioFormat format = buffer.format;
  if (format.channels == 0 || !(format.sampleRate > 0)) return;
  if (format.sampleRate != format_.sampleRate || format.channels != format_.channels) {
    // Must come before format_ is replaced: drain() works out its ratio from the old rate while
    // emptying the old resampler.
    flush(out);
    format_ = format;
  }
  if (format.channels == 1 && format.sampleRate == outputRate_) {
    out.insert(out.end(), buffer.samples.begin(), buffer.samples.end());
    return;
  }
  if (soxr_ == nullptr) {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(format.sampleRate, outputRate_, 1, &error, nullptr, &quality, nullptr);
    if (error != nullptr) {
      soxr_ = nullptr;
      return;
    }
  }
  // Whole division leaves out a trailing incomplete frame.
  const std::size_t frames = buffer.samples.size() / format.channels;
  mono_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::uint32_t c = 0; c < format.channels; ++c) {
      sum += buffer.samples[i * format.channels + c];
    }
    // Averages the channels and scales to -1..1: a stereo frame of 16384 and 0 gives 16384 / 65536
    // = 0.25, written out as 8192 if the level holds.
    mono_[i] = sum / (32768.0f * static_cast<float>(format.channels));
  }
  drain(out, mono_.data(), frames);
}

void Resampler::flush(std::vector<std::int16_t>& out) {
  if (soxr_ != nullptr) {
    drain(out, nullptr, 0);
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
  format_ = {};
}

// Feeds `frames` frames of `input` (nullptr: the end of input) and takes all the output there is.
void Resampler::drain(std::vector<std::int16_t>& out, const float* input, std::size_t frames) {
  const double ratio = outputRate_ / format_.sampleRate;
  // Room for the expected output plus 1024 for samples held back earlier: 480 frames from 48000 to
  // 16000 Hz give 160 + 1024 = 1184.
  converted_.resize(static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 1024);
  std::size_t used = 0;
  for (;;) {
    std::size_t taken = 0;
    std::size_t made = 0;
    soxr_process(soxr_, input == nullptr ? nullptr : input + used, frames - used, &taken,
                 converted_.data(), converted_.size(), &made);
    used += taken;
    for (std::size_t i = 0; i < made; ++i) {
      const float scaled = std::nearbyint(converted_[i] * 32768.0f);
      // Clamped before the cast, as 1.0 scales to 32768, one more than 16 bits hold.
      out.push_back(static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
    }
    // A completely filled output buffer may mean more is waiting, so the loop goes round again
    // even when all input is used.
    if (made < converted_.size() && (input == nullptr || used == frames)) return;
  }
}

}  // namespace harkline
