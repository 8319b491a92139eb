#include "harkline/platform/linux/recognizer/pipeline.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harkline/platform/linux/recognizer/input_queue.h"
#include "harkline/platform/linux/recognizer/noise_suppressor.h"
#include "harkline/platform/linux/recognizer/partial_filter.h"

namespace harkline {
namespace {

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// One task: its own stages, the engine's utterance, and the steps that move its audio through
// them.
class Task : public UtteranceHost {
 public:
  Task(Engine& engine, Clock& clock, const PipelineOptions& options, VoiceModel* voice,
       TaskInput& input, const TaskReport& report)
      : engine_(engine),
        clock_(clock),
        options_(options),
        input_(input),
        report_(report),
        queue_(input, options.speechDetector, voice),
        suppressor_(engine.suppressor()),
        partials_(options.partials) {}

  void run() {
    utterance_ = engine_.begin(*this);
    if (utterance_ == nullptr) return fail(kDecoderFailedCode);
    for (;;) {
      // The only wait: for the capture's next buffers, the end of audio or a cancel.
      if (queue_.empty() && !queue_.ended() && !queue_.abandoned()) queue_.take();
      const bool taken = !queue_.empty();
      while (!queue_.empty() && !queue_.abandoned()) {
        const InputQueue::Piece piece = queue_.next();
        // Speech comes again after a pause: a text the partial filter held there goes out now,
        // not after whatever the engine decodes of this piece first.
        const bool speechAgain = verdict_.speech &&
                                 verdict_.secsSinceSpeech >= options_.partials.quietSecs &&
                                 piece.verdict.secsSinceSpeech < options_.partials.quietSecs;
        verdict_ = piece.verdict;
        if (speechAgain) offerPartial();
        if (!utterance_->push(suppressor_.push(piece.samples), verdict_, queue_.waitingSecs())) {
          return fail(kDecoderFailedCode);
        }
        // Audio that waited is decoded faster than it came, but not at once: its words show as
        // they come, so that a listener does not take the decoding for a pause in the speech.
        if (!queue_.empty() &&
            clock_.nowSecs() - offeredAt_ >= options_.partials.catchUpOfferSecs) {
          offerPartial();
        }
      }
      if (queue_.abandoned()) return abandon();
      if (taken) offerPartial();
      if (queue_.ended() && queue_.empty()) break;
    }
    finish();
  }

  // The partial filter gets the utterance's text, and where decoding stands: the input is polled
  // first, so that the newest audio says whether the speaker has stopped since.
  void offerPartial() override {
    if (audioEnded_ || !input_.partialResults() || !verdict_.speech) return;
    queue_.poll();
    const PartialFilter::Standing standing{
        verdict_.secsSinceSpeech, queue_.verdict().secsSinceSpeech, queue_.mostWaitedSecs()};
    const double now = clock_.nowSecs();
    offeredAt_ = now;
    if (std::optional<std::string> text = partials_.offer(utterance_->text(), now, standing)) {
      report_(RecognitionResult{false, std::move(*text)}, std::nullopt);
    }
  }

  bool abandoned() override { return queue_.abandoned(); }
  bool partialResults() override { return input_.partialResults(); }
  bool addsPunctuation() override { return input_.addsPunctuation(); }
  bool audioGoesOn() override { return input_.audioGoesOn(); }
  Newest newest() override {
    queue_.poll();
    return {queue_.verdict(), queue_.ended()};
  }

 private:
  // The end of audio: what the conversion and the suppressor still hold goes to the utterance,
  // which then decodes what is left. A final without words, or of a task whose speech detector
  // never passed, is no speech.
  void finish() {
    audioEnded_ = true;
    const double ended = clock_.nowSecs();
    const std::vector<std::int16_t>& tail = queue_.flush();
    const Verdict verdict = queue_.verdict();
    if (!utterance_->push(suppressor_.push(tail), verdict, 0) ||
        !utterance_->push(suppressor_.flush(), verdict, 0)) {
      return fail(kDecoderFailedCode);
    }
    Utterance::Final final = utterance_->finish(verdict, ended);
    if (final.outcome == Utterance::Final::Outcome::kFailed) return fail(kDecoderFailedCode);
    if (final.outcome == Utterance::Final::Outcome::kAbandoned) return fail(kCancelledCode);
    if (!verdict.speech || blank(final.text)) {
      return fail(queue_.lost() ? kAudioInputLostCode : kNoSpeechCode);
    }
    report_(RecognitionResult{true, std::move(final.text)}, std::nullopt);
  }

  void abandon() {
    utterance_->abandon();
    fail(kCancelledCode);
  }

  void fail(std::int64_t code) { report_(std::nullopt, RecognitionError{code}); }

  Engine& engine_;
  Clock& clock_;
  const PipelineOptions& options_;
  TaskInput& input_;
  const TaskReport& report_;
  InputQueue queue_;
  NoiseSuppressor suppressor_;
  PartialFilter partials_;
  std::unique_ptr<Utterance> utterance_;
  Verdict verdict_;  // the detector's, at the end of the audio last pushed
  bool audioEnded_ = false;
  double offeredAt_ = 0;
};

}  // namespace

Pipeline::Pipeline(Engine& engine, Clock& clock, const PipelineOptions& options, VoiceModel* voice)
    : engine_(engine), clock_(clock), options_(options), voice_(voice) {}

void Pipeline::run(TaskInput& input, const TaskReport& report) {
  Task(engine_, clock_, options_, voice_, input, report).run();
}

}  // namespace harkline
