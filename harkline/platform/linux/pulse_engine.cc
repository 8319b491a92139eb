#include "harkline/platform/linux/pulse_engine.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace harkline {
namespace {

// What the engine and its capture thread share. The thread owns the Pulse connection and frees it
// when it ends.
struct Capture {
  std::mutex mutex;  // guards tap, frames, stopped; held during a tap call
  TapBlock tap;
  std::uint32_t frames = 4096;
  AudioFormat format{kCaptureRate, 1};
  bool stopped = false;
};

pa_simple* connect(const AudioFormat& format, std::uint32_t frames) {
  pa_sample_spec sampleSpec{};
  sampleSpec.format = PA_SAMPLE_S16LE;
  sampleSpec.rate = static_cast<std::uint32_t>(format.sampleRate);
  sampleSpec.channels = static_cast<std::uint8_t>(format.channels);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize =
      frames * sampleSpec.channels * static_cast<std::uint32_t>(sizeof(std::int16_t));
  int error = 0;
  return pa_simple_new(nullptr, "harkline", PA_STREAM_RECORD, nullptr, "live captions", &sampleSpec,
                       nullptr, &attributes, &error);
}

// Calls the tap unless the engine has stopped; false once it has.
bool deliver(Capture& capture, std::shared_ptr<AudioBuffer> buffer) {
  std::lock_guard<std::mutex> lock(capture.mutex);
  if (capture.stopped) return false;
  if (capture.tap) capture.tap(std::move(buffer));
  return true;
}

void captureLoop(std::shared_ptr<Capture> capture, pa_simple* stream) {
  std::uint32_t frames;
  AudioFormat format;
  {
    std::lock_guard<std::mutex> lock(capture->mutex);
    frames = capture->frames;
    format = capture->format;
  }
  for (;;) {
    while (stream != nullptr) {
      auto buffer = std::make_shared<AudioBuffer>();
      buffer->format = format;
      buffer->samples.resize(static_cast<std::size_t>(frames) * format.channels);
      int error = 0;
      if (pa_simple_read(stream, buffer->samples.data(),
                         buffer->samples.size() * sizeof(std::int16_t), &error) < 0) {
        pa_simple_free(stream);
        stream = nullptr;
        break;
      }
      if (!deliver(*capture, std::move(buffer))) {
        pa_simple_free(stream);
        return;
      }
    }
    auto lost = std::make_shared<AudioBuffer>();
    lost->format = format;
    lost->inputLost = true;
    if (!deliver(*capture, std::move(lost))) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(kReconnectSecs));
    stream = connect(format, frames);
  }
}

class PulseEngine : public AudioEngine {
 public:
  AudioFormat inputFormat() override { return {kCaptureRate, 1}; }

  void installTap(std::uint32_t frames, AudioFormat format, TapBlock block) override {
    std::lock_guard<std::mutex> lock(capture_->mutex);
    capture_->frames = frames;
    capture_->format = format;
    capture_->tap = std::move(block);
  }

  bool start() override {
    if (started_) return true;
    AudioFormat format;
    std::uint32_t frames;
    {
      std::lock_guard<std::mutex> lock(capture_->mutex);
      format = capture_->format;
      frames = capture_->frames;
    }
    pa_simple* stream = connect(format, frames);
    if (stream == nullptr) return false;
    started_ = true;
    std::thread(captureLoop, capture_, stream).detach();
    return true;
  }

  // A read in progress cannot be interrupted: the thread ends after it returns, delivering
  // nothing more.
  void stop() override {
    std::lock_guard<std::mutex> lock(capture_->mutex);
    capture_->stopped = true;
  }

  void removeTap() override {
    std::lock_guard<std::mutex> lock(capture_->mutex);
    capture_->tap = nullptr;
  }

 private:
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  bool started_ = false;  // main thread only
};

}  // namespace

std::shared_ptr<AudioEngine> PulseAudioService::makeEngine() {
  return std::make_shared<PulseEngine>();
}

}  // namespace harkline
