#ifndef HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
#define HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_

#include <memory>
#include <string>

#include "harkline/platform/audio.h"
#include "harkline/platform/event_loop.h"

namespace harkline {

// Capture from the default PulseAudio source (PipeWire's Pulse server serves too) as mono signed
// 16-bit at the source's own rate (kCaptureRate where the source offers it), on the Pulse client
// library's own thread. The server is found the way every Pulse client finds it. A plain Linux
// desktop has no microphone permission, so the service reports the microphone as authorised.
//
// start() waits at most kConnectSecs for the server and the source to answer. When the server goes
// away during capture, the tap gets an inputLost buffer, and another at each failed attempt to
// connect again, kReconnectSecs after the one before; capture resumes when a server answers. A
// stream opened on the default source follows the default source when it changes; one opened on
// another source (the client library's PULSE_SOURCE) that the server moves elsewhere has lost its
// input just as if the server had gone (see captureFollows()). A stream that the server records
// from another source than the one it asked for counts as a connection that failed, so a name the
// server lacks answers start() with false on either server. A stopped engine stays stopped.
class PulseAudioService : public AudioService {
 public:
  // Main thread, before any other thread of the process starts: keeps the client library's own
  // log lines off standard error (see pulse_engine.cc). Engines answer their start through `loop`.
  explicit PulseAudioService(EventLoop& loop);

  std::shared_ptr<AudioEngine> makeEngine() override;
  int microphoneStatus() override { return kAuthorized; }
  void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }

 private:
  EventLoop& loop_;
};

// What the server says about a capture stream it has just opened.
struct CapturePlace {
  std::string source;         // the source the stream records from
  std::string defaultSource;  // the server's default source
  std::string defaultSink;    // the server's default sink
  // The source the stream asked for, where the server tells (see askedSource()); empty where it
  // does not. PulseAudio tells nothing but refuses a name it lacks; PipeWire's Pulse server takes
  // any name and, for one it lacks, records its default source or default sink's monitor.
  std::string asked;
};

enum class CaptureFollows {
  kDefaultSource,  // opened on the default source: it follows the default wherever it goes
  kItsSource,      // opened on another source: a move off it is lost input
  kNothing,        // the server records another source than the one asked for: not capturing
};

// Any thread. How a stream opened at `place` is placed. `asked` may name the server's defaults
// (@DEFAULT_SOURCE@, @DEFAULT_SINK@, @DEFAULT_MONITOR@); a number (a source's index) is taken on
// trust.
CaptureFollows captureFollows(const CapturePlace& place);

// Any thread. Whether a stream placed by `follows`, opened on `openedOn`, has lost its input now
// that the server records it from `nowOn`.
bool movedAway(CaptureFollows follows, const std::string& openedOn, const std::string& nowOn);

// Any thread. The source a stream asked for, from its properties on PipeWire's Pulse server
// (`targetObject` is target.object, `captureSink` stream.capture.sink; either may be null); empty
// when they name none.
std::string askedSource(const char* targetObject, const char* captureSink);

inline constexpr double kCaptureRate = 48000;
inline constexpr double kConnectSecs = 3.0;
inline constexpr double kReconnectSecs = 0.5;

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_PULSE_ENGINE_H_
