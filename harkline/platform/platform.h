#ifndef HARKLINE_PLATFORM_PLATFORM_H_
#define HARKLINE_PLATFORM_PLATFORM_H_

#include "harkline/platform/audio.h"
#include "harkline/platform/event_loop.h"
#include "harkline/platform/speech.h"
#include "harkline/platform/system.h"

namespace harkline {

// Everything the program's logic may use of the system. The services outlive the program's state.
struct Platform {
  EventLoop& loop;
  WallClock& wallClock;
  SpeechService& speech;
  AudioService& audio;
  System& system;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_PLATFORM_H_
