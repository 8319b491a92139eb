#ifndef HARKLINE_PLATFORM_AUDIO_H_
#define HARKLINE_PLATFORM_AUDIO_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace harkline {

// Interleaved signed 16-bit samples.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channels = 0;
};

struct AudioBuffer {
  AudioFormat format;
  std::vector<std::int16_t> samples;
  // Set, with no samples, when capture has broken off (the audio server went away): the audio
  // before it is all there is. A request takes it as the end of its audio.
  bool inputLost = false;
};

// Called on the audio thread with each captured buffer, in capture order.
using TapBlock = std::function<void(std::shared_ptr<const AudioBuffer> buffer)>;

// A microphone capture. Creating one connects to nothing; start() does.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;

  // Main thread. The format the microphone input is asked for. The source may deliver another
  // rate or channel count; each buffer carries the format it really has.
  virtual AudioFormat inputFormat() = 0;

  // Main thread, before start(). One tap at a time; `block` is called with buffers of `frames`
  // frames, asked for in `format`, while the engine runs. The engine keeps `block` until
  // removeTap().
  virtual void installTap(std::uint32_t frames, AudioFormat format, TapBlock block) = 0;

  // Main thread. Starts connecting and returns at once. `done` is called once, on the main thread
  // through the main loop and never inside this call: true when capture runs, false when no audio
  // server or source answered within a bounded time (or stop() came first). Tap calls may begin
  // before `done` runs. When capture later breaks off, the tap gets an inputLost buffer, and
  // another at each failed attempt to reconnect, until capture resumes by itself. Call it once.
  virtual void start(std::function<void(bool started)> done) = 0;

  // Main thread. No tap call begins after this returns. Stopping a stopped engine is harmless.
  virtual void stop() = 0;

  // Main thread. Drops the tap; no tap call begins after this returns.
  virtual void removeTap() = 0;
};

class AudioService {
 public:
  virtual ~AudioService() = default;

  // Microphone authorisation status values.
  static constexpr int kNotDetermined = 0;
  static constexpr int kAuthorized = 3;

  // Main thread. A new engine, not yet connected.
  virtual std::shared_ptr<AudioEngine> makeEngine() = 0;

  // Any thread. The microphone authorisation status, at once.
  virtual int microphoneStatus() = 0;

  // Any thread. May ask the user; `handler` gets the answer once, on any thread.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> handler) = 0;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_AUDIO_H_
