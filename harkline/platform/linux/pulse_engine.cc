#include "harkline/platform/linux/pulse_engine.h"

#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace harkline {
namespace {

constexpr pa_usec_t usecs(double seconds) { return static_cast<pa_usec_t>(seconds * 1e6); }

// What the main thread and the client library's thread share for tap calls.
struct Tap {
  std::mutex mutex;  // guards every field; held during a tap call
  TapBlock block;
  std::uint32_t frames = 4096;
  bool stopped = false;
};

// Every Pulse object and the fields below the mainloop lock belong to the client library's thread
// (its callbacks) and to the main thread while it holds that lock.
class PulseEngine : public AudioEngine {
 public:
  explicit PulseEngine(EventLoop& loop) : loop_(loop) {}

  ~PulseEngine() override {
    if (mainloop_ == nullptr) return;
    stop();
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
  }

  AudioFormat inputFormat() override { return {kCaptureRate, 1}; }

  void installTap(std::uint32_t frames, AudioFormat, TapBlock block) override {
    std::lock_guard<std::mutex> lock(tap_.mutex);
    tap_.frames = frames;
    tap_.block = std::move(block);
  }

  void start(std::function<void(bool)> done) override {
    {
      std::lock_guard<std::mutex> lock(tap_.mutex);
      frames_ = tap_.frames;
    }
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
      loop_.post([done = std::move(done)] { done(false); });
      return;
    }
    pa_threaded_mainloop_lock(mainloop_);
    pendingDone_ = std::move(done);
    beginAttempt(0);
    pa_threaded_mainloop_unlock(mainloop_);
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(tap_.mutex);
      tap_.stopped = true;
    }
    if (mainloop_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    phase_ = Phase::kEnded;
    teardown();
    answer(false);
    pa_threaded_mainloop_unlock(mainloop_);
  }

  void removeTap() override {
    std::lock_guard<std::mutex> lock(tap_.mutex);
    tap_.block = nullptr;
  }

 private:
  enum class Phase { kWaiting, kConnecting, kCapturing, kEnded };

  // Answers start() through the main loop, once.
  void answer(bool started) {
    if (!pendingDone_) return;
    loop_.post([done = std::move(pendingDone_), started] { done(started); });
    pendingDone_ = nullptr;
  }

  // A new context, connected after `delay` seconds.
  void beginAttempt(double delay) {
    phase_ = Phase::kConnecting;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    context_ = pa_context_new(api, "harkline");
    if (context_ == nullptr) {
      fail();
      return;
    }
    pa_context_set_state_callback(context_, onContextState, this);
    if (delay > 0) {
      phase_ = Phase::kWaiting;
      arm(delay);
    } else {
      connect();
    }
  }

  void connect() {
    phase_ = Phase::kConnecting;
    arm(kConnectSecs);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) fail();
  }

  void arm(double seconds) {
    disarm();
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + usecs(seconds), onTimer, this);
  }

  void disarm() {
    if (timer_ == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    api->time_free(timer_);
    timer_ = nullptr;
  }

  static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                      void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    api->time_free(event);
    engine->timer_ = nullptr;
    if (engine->phase_ == Phase::kWaiting) {
      engine->connect();
    } else if (engine->phase_ == Phase::kConnecting) {
      engine->fail();
    }
  }

  static void onContextState(pa_context* context, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        if (engine->phase_ == Phase::kConnecting) engine->openStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        engine->fail();
        break;
      default:
        break;
    }
  }

  void openStream() {
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_S16LE;
    sampleSpec.rate = static_cast<std::uint32_t>(kCaptureRate);
    sampleSpec.channels = 1;
    stream_ = pa_stream_new(context_, "live captions", &sampleSpec, nullptr);
    if (stream_ == nullptr) {
      fail();
      return;
    }
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onReadable, this);
    // One buffer at a time: a server left to choose may hand over seconds of audio at once.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = frames_ * static_cast<std::uint32_t>(sizeof(std::int16_t));
    // The source's own rate: converting on the server would cost latency and quality for nothing.
    // Not PA_STREAM_DONT_MOVE: the stream follows the default source.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, nullptr, &attributes, flags) < 0) fail();
  }

  static void onStreamState(pa_stream* stream, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        if (engine->phase_ == Phase::kConnecting)
          engine->capturing(*pa_stream_get_sample_spec(stream));
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        engine->fail();
        break;
      default:
        break;
    }
  }

  void capturing(const pa_sample_spec& sampleSpec) {
    disarm();
    phase_ = Phase::kCapturing;
    format_ = {static_cast<double>(sampleSpec.rate), sampleSpec.channels};
    pending_.clear();
    answer(true);
  }

  static void onReadable(pa_stream* stream, std::size_t, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    while (engine->phase_ == Phase::kCapturing && pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        engine->fail();
        return;
      }
      if (bytes == 0) return;
      engine->take(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
      pa_stream_drop(stream);
    }
  }

  // Gathers samples (nullptr: a hole, taken as silence) into buffers of frames_ frames.
  void take(const std::int16_t* samples, std::size_t count) {
    if (samples != nullptr) {
      pending_.insert(pending_.end(), samples, samples + count);
    } else {
      pending_.resize(pending_.size() + count, 0);
    }
    const std::size_t size = static_cast<std::size_t>(frames_) * format_.channels;
    std::size_t used = 0;
    while (pending_.size() - used >= size) {
      auto buffer = std::make_shared<AudioBuffer>();
      buffer->format = format_;
      buffer->samples.assign(pending_.begin() + static_cast<std::ptrdiff_t>(used),
                             pending_.begin() + static_cast<std::ptrdiff_t>(used + size));
      used += size;
      deliver(std::move(buffer));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  void deliver(std::shared_ptr<AudioBuffer> buffer) {
    std::lock_guard<std::mutex> lock(tap_.mutex);
    if (!tap_.stopped && tap_.block) tap_.block(std::move(buffer));
  }

  // The connection broke off or could not be made: the first attempt answers start() with false;
  // later ones tell the tap and try again.
  void fail() {
    if (phase_ != Phase::kConnecting && phase_ != Phase::kCapturing) return;
    teardown();
    if (pendingDone_) {
      phase_ = Phase::kEnded;
      answer(false);
      return;
    }
    auto lost = std::make_shared<AudioBuffer>();
    lost->format = format_;
    lost->inputLost = true;
    deliver(std::move(lost));
    beginAttempt(kReconnectSecs);
  }

  void teardown() {
    disarm();
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pending_.clear();
  }

  EventLoop& loop_;
  Tap tap_;
  pa_threaded_mainloop* mainloop_ = nullptr;  // set by start() before the thread runs

  // Below the mainloop lock.
  std::uint32_t frames_ = 4096;
  Phase phase_ = Phase::kWaiting;
  std::function<void(bool)> pendingDone_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  AudioFormat format_{kCaptureRate, 1};
  std::vector<std::int16_t> pending_;
};

}  // namespace

// The client library logs its own errors (an unusable runtime folder, for one) on standard error,
// which stream mode keeps empty and one-shot mode keeps for its one error line. It offers no call
// to change that; its log settings come from the environment, read once at its first log line,
// and PULSE_LOG_SYSLOG sends them to the system log instead. Only that library reads it, so our
// own lines and sanitizer reports still reach standard error. A value the user set is kept.
PulseAudioService::PulseAudioService(EventLoop& loop) : loop_(loop) {
  setenv("PULSE_LOG_SYSLOG", "1", 0);
}

std::shared_ptr<AudioEngine> PulseAudioService::makeEngine() {
  return std::make_shared<PulseEngine>(loop_);
}

}  // namespace harkline
