#include "harkline/platform/linux/pulse_engine.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <string>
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
  // kChecking: the stream is open and the server is asked where it records from. kFailing: the
  // connection is given up, and its objects are freed once the callback that saw it has returned.
  enum class Phase { kWaiting, kConnecting, kChecking, kCapturing, kFailing, kEnded };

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
    } else if (engine->phase_ == Phase::kConnecting || engine->phase_ == Phase::kChecking) {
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
    pa_stream_set_moved_callback(stream_, onMoved, this);
    // One buffer at a time: a server left to choose may hand over seconds of audio at once.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = frames_ * static_cast<std::uint32_t>(sizeof(std::int16_t));
    // The source's own rate: converting on the server would cost latency and quality for nothing.
    // Not PA_STREAM_DONT_MOVE: a stream on the default source follows it, and a move off any
    // other source is seen (onMoved) rather than failing the stream.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, nullptr, &attributes, flags) < 0) fail();
  }

  static void onStreamState(pa_stream* stream, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        if (engine->phase_ == Phase::kConnecting) engine->check();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        engine->fail();
        break;
      default:
        break;
    }
  }

  // Asks the server for its defaults and for what the stream asked for; capture begins when both
  // answers are in, still within the connection's time bound.
  void check() {
    phase_ = Phase::kChecking;
    place_ = CapturePlace{};
    const char* source = pa_stream_get_device_name(stream_);
    place_.source = source != nullptr ? source : "";
    answersDue_ = 2;
    pa_operation* server = pa_context_get_server_info(context_, onServerInfo, this);
    pa_operation* output = pa_context_get_source_output_info(context_, pa_stream_get_index(stream_),
                                                             onOutputInfo, this);
    if (server == nullptr || output == nullptr) {
      if (server != nullptr) pa_operation_cancel(server);
      if (output != nullptr) pa_operation_cancel(output);
      fail();
    }
    if (server != nullptr) pa_operation_unref(server);
    if (output != nullptr) pa_operation_unref(output);
  }

  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    if (context != engine->context_ || engine->phase_ != Phase::kChecking) return;
    if (info != nullptr) {
      if (info->default_source_name != nullptr)
        engine->place_.defaultSource = info->default_source_name;
      if (info->default_sink_name != nullptr) engine->place_.defaultSink = info->default_sink_name;
    }
    engine->checked();
  }

  // Called once per source output and once more with `last` set; only the end counts.
  static void onOutputInfo(pa_context* context, const pa_source_output_info* info, int last,
                           void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    if (context != engine->context_ || engine->phase_ != Phase::kChecking) return;
    if (info != nullptr) {
      engine->place_.asked = askedSource(pa_proplist_gets(info->proplist, "target.object"),
                                         pa_proplist_gets(info->proplist, "stream.capture.sink"));
    }
    if (last != 0) engine->checked();
  }

  void checked() {
    if (--answersDue_ > 0) return;
    follows_ = captureFollows(place_);
    if (follows_ == CaptureFollows::kNothing ||
        movedAway(follows_, place_.source, currentSource())) {
      fail();
      return;
    }
    capturing(*pa_stream_get_sample_spec(stream_));
  }

  std::string currentSource() const {
    const char* name = pa_stream_get_device_name(stream_);
    return name != nullptr ? name : "";
  }

  static void onMoved(pa_stream*, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    if (engine->phase_ != Phase::kCapturing) return;  // a check under way looks again at its end
    if (movedAway(engine->follows_, engine->place_.source, engine->currentSource())) engine->fail();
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

  // The connection broke off or could not be made. The client library's callbacks see this, and a
  // context freed inside its own dispatch aborts the process now and then (seen when a stream is
  // refused): the objects go in a deferred event, once the callback has returned.
  void fail() {
    if (phase_ != Phase::kConnecting && phase_ != Phase::kChecking && phase_ != Phase::kCapturing)
      return;
    phase_ = Phase::kFailing;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    failing_ = api->defer_new(api, onFailing, this);
    if (failing_ == nullptr) lose();
  }

  static void onFailing(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    api->defer_free(event);
    engine->failing_ = nullptr;
    if (engine->phase_ == Phase::kFailing) engine->lose();
  }

  // The first attempt answers start() with false; later ones tell the tap and try again.
  void lose() {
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
    if (failing_ != nullptr) {
      pa_threaded_mainloop_get_api(mainloop_)->defer_free(failing_);
      failing_ = nullptr;
    }
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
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
  pa_defer_event* failing_ = nullptr;  // set while a failed connection waits to be freed
  AudioFormat format_{kCaptureRate, 1};
  std::vector<std::int16_t> pending_;
  CapturePlace place_;  // where the current stream was opened
  int answersDue_ = 0;  // answers the check still waits for
  CaptureFollows follows_ = CaptureFollows::kDefaultSource;
};

bool isIndex(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// `name` with a leading default's alias replaced by the name it stands for.
std::string resolved(const std::string& name, const CapturePlace& place) {
  const std::pair<std::string, std::string> aliases[] = {
      {"@DEFAULT_MONITOR@", place.defaultSink + ".monitor"},
      {"@DEFAULT_SOURCE@", place.defaultSource},
      {"@DEFAULT_SINK@", place.defaultSink},
  };
  for (const auto& [alias, meaning] : aliases) {
    if (startsWith(name, alias)) return meaning + name.substr(alias.size());
  }
  return name;
}

}  // namespace

CaptureFollows captureFollows(const CapturePlace& place) {
  if (!place.asked.empty() && !isIndex(place.asked) && resolved(place.asked, place) != place.source)
    return CaptureFollows::kNothing;
  return place.source == place.defaultSource ? CaptureFollows::kDefaultSource
                                             : CaptureFollows::kItsSource;
}

bool movedAway(CaptureFollows follows, const std::string& openedOn, const std::string& nowOn) {
  return follows != CaptureFollows::kDefaultSource && nowOn != openedOn;
}

// PipeWire's Pulse server keeps a name asked for in target.object, a monitor's as its sink's name
// with stream.capture.sink set.
std::string askedSource(const char* targetObject, const char* captureSink) {
  if (targetObject == nullptr || *targetObject == '\0') return "";
  std::string name = targetObject;
  const std::string suffix = ".monitor";
  const bool ofSink = captureSink != nullptr &&
                      (std::strcmp(captureSink, "true") == 0 || std::strcmp(captureSink, "1") == 0);
  const bool named = name.size() >= suffix.size() &&
                     name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (ofSink && !named) name += suffix;
  return name;
}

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
