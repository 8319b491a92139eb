/*
 * Stands in for speech recognition with objects that a test inspects and drives. The service hands
 * out requests and recognisers and keeps a shared pointer to each; a recogniser does the same for
 * the tasks it starts. The test then pushes results or errors into a task, which posts them to the
 * event loop, so the program's handler runs only when the loop does. Authorisation takes a
 * separate path: its handler is called directly or from a joined thread, not through the loop.
 */
#ifndef HARKLINE_PLATFORM_FAKE_FAKE_SPEECH_H_
#define HARKLINE_PLATFORM_FAKE_FAKE_SPEECH_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harkline/platform/event_loop.h"
#include "harkline/platform/speech.h"

namespace harkline {

// Counts the audio it is given instead of keeping it. The count and the ended flag are atomic
// because append() may run on another thread; the other fields are plain and need a single thread.
// Buffers that arrive after endAudio() are not counted.
class FakeRequest : public RecognitionRequest {
 public:
  void setShouldReportPartialResults(bool report) override { partialResults = report; }
  void setAddsPunctuation(bool punctuate) override { punctuation = punctuate; }
  // Any thread, like a real request's.
  void append(std::shared_ptr<const AudioBuffer>) override {
    if (!ended) ++buffers;
  }
  void endAudio() override {
    ++endAudioCalls;
    ended = true;
  }

  bool partialResults = false;
  bool punctuation = false;
  std::atomic<bool> ended = false;
  int endAudioCalls = 0;
  std::atomic<int> buffers = 0;
};

// A task whose reports the test pushes. Reports travel through the loop, as from a real recogniser.
class FakeTask : public RecognitionTask {
 public:
  FakeTask(EventLoop& loop, std::shared_ptr<FakeRequest> request, ResultHandler handler)
      : request(std::move(request)), loop_(loop), handler_(std::move(handler)) {}

  // Only counts the call. Reports pushed after a cancel still reach the handler, so a test can
  // play a late result.
  void cancel() override { ++cancels; }

  void partial(std::string text) { deliver(RecognitionResult{false, std::move(text)}, {}); }
  void final(std::string text) { deliver(RecognitionResult{true, std::move(text)}, {}); }
  void error(std::int64_t code) { deliver({}, RecognitionError{code}); }
  void deliver(std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
    // The handler is copied into the posted work, so the report can be delivered even if the task
    // is gone by then.
    loop_.post([h = handler_, result, error] { h(result, error); });
  }

  std::shared_ptr<FakeRequest> request;
  int cancels = 0;

 private:
  EventLoop& loop_;
  ResultHandler handler_;
};

class FakeRecognizer : public SpeechRecognizer {
 public:
  FakeRecognizer(EventLoop& loop, bool available) : loop_(loop), available_(available) {}

  bool isAvailable() override { return available_; }
  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    // The cast is unchecked: the request must be one that makeRequest() returned.
    auto task = std::make_shared<FakeTask>(loop_, std::static_pointer_cast<FakeRequest>(request),
                                           std::move(handler));
    tasks.push_back(task);
    return task;
  }

  std::vector<std::shared_ptr<FakeTask>> tasks;

 private:
  EventLoop& loop_;
  // Fixed at construction, so changing the service's recognizerAvailable affects only recognisers
  // made later.
  bool available_;
};

// Scripted authorisation and recognisers. With `answerOnThread`, the authorisation answer comes on
// a separate thread (joined before requestAuthorization returns).
class FakeSpeechService : public SpeechService {
 public:
  explicit FakeSpeechService(EventLoop& loop) : loop_(loop) {}

  void requestAuthorization(std::function<void(int)> handler) override;
  std::shared_ptr<SpeechRecognizer> makeRecognizer(std::string_view locale) override {
    // Recorded before the existence check, so a failed attempt shows up here too.
    locales.emplace_back(locale);
    if (!recognizerExists) return nullptr;
    auto recognizer = std::make_shared<FakeRecognizer>(loop_, recognizerAvailable);
    recognizers.push_back(recognizer);
    return recognizer;
  }
  std::shared_ptr<RecognitionRequest> makeRequest() override {
    auto request = std::make_shared<FakeRequest>();
    requests.push_back(request);
    return request;
  }

  // Answers a request held back with `holdAuthorization`.
  void answerAuthorization();

  // The latest task of the latest recogniser.
  FakeTask& task() { return *recognizers.back()->tasks.back(); }

  // Read when the answer is given, not when it is asked for, so a test can change it while the
  // request is held.
  int status = kAuthorized;
  bool holdAuthorization = false;
  bool answerOnThread = true;
  bool recognizerExists = true;
  bool recognizerAvailable = true;
  // Holds one handler; a second request before the answer replaces the first. Empty once answered,
  // and calling an empty std::function throws, so answer only while one is waiting.
  std::function<void(int)> pendingAuthorization;
  std::vector<std::string> locales;
  std::vector<std::shared_ptr<FakeRecognizer>> recognizers;
  std::vector<std::shared_ptr<FakeRequest>> requests;

 private:
  EventLoop& loop_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_FAKE_FAKE_SPEECH_H_
