#ifndef HARKLINE_GATE_H_
#define HARKLINE_GATE_H_

#include <string_view>

#include "harkline/harkline.h"

namespace harkline {

// Main thread, at start-up. Asks for speech recognition authorisation with the gate as completion
// handler. The gate then checks the microphone and, on the main loop, calls `beginListening` once
// or reports the refusal.
void requestAuthorization(Harkline& h);

// Any thread: the platform's answer to the speech authorisation request. Touches no state; only
// queries the microphone and posts to the main loop.
void speechAuthorizationHandler(Harkline& h, int status);

// Main thread. Stream mode: "E:<reason>" and exit status 1 (does not return on a real system).
// One-shot mode: "ERROR:<reason>" on stderr, then finish().
void reportAuthFailure(Harkline& h, std::string_view reason);

}  // namespace harkline

#endif  // HARKLINE_GATE_H_
