#ifndef HARKLINE_HARKLINE_H_
#define HARKLINE_HARKLINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harkline/platform/platform.h"

namespace harkline {

// The current stream request, shared between the main thread (which replaces it) and the audio
// thread (which reads it once per buffer). The lock is held only to copy the pointer.
class RequestSlot {
 public:
  std::shared_ptr<RecognitionRequest> load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  void store(std::shared_ptr<RecognitionRequest> request) {
    std::shared_ptr<RecognitionRequest> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old.swap(request_);
      request_ = std::move(request);
    }
    // The old request is released outside the lock, so the tap never waits on its destructor.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RecognitionRequest> request_;
};

// The program's state. One instance lives for the whole process; after start-up every member is
// read and written on the main thread only, except `sRequest` (see RequestSlot) and `platform`,
// whose services may be used from any thread where their contracts allow it.
struct Harkline {
  explicit Harkline(Platform& platform) : platform(platform) {}

  Platform& platform;

  double timeoutSecs = 10;
  std::string resultText;
  bool hasResult = false;
  bool finished = false;
  bool streamMode = false;
  std::shared_ptr<SpeechRecognizer> sRecognizer;
  std::shared_ptr<AudioEngine> sEngine;
  RequestSlot sRequest;
  std::shared_ptr<RecognitionTask> sTask;
  std::int64_t sGen = 0;
  std::string sText;
  double sLastChange = 0;         // wall clock
  std::vector<double> sFailures;  // wall clock, oldest first
  std::function<void()> beginListening;
};

inline constexpr double kWatchdogGraceSecs = 20;

// Main thread. Reads the arguments, sets every variable, asks for authorisation and, in one-shot
// mode, arms the watchdog. The caller then runs the loop and calls endOfRun().
void startUp(Harkline& h, int argc, const char* const* argv);

// Main thread. Ends a one-shot run: the first call stops the loop, later calls do nothing.
void finish(Harkline& h);

// Main thread, after the loop has returned. Writes the transcription when there is one, waiting
// until it has been written, and returns the exit status: 0 only when it was written in full.
int endOfRun(Harkline& h);

}  // namespace harkline

#endif  // HARKLINE_HARKLINE_H_
