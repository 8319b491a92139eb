#include "harkline/platform/linux/sphinx_decoder.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "harkline/platform/linux/noise_suppressor.h"
#include "harkline/platform/linux/sphinx_ahead.h"
#include "harkline/platform/linux/sphinx_partials.h"

namespace harkline {
namespace {

// The first speech decoded once more goes in pieces of this many samples, its partials offered
// between.
constexpr std::size_t kReplayChunk = 4096;
// CPU seconds per kept audio second of decoding a fresh decoder's first speech once more, on the
// safe side: 1.9 s kept (with the room before the speech) left 1.7 s of audio waiting on a core
// shared with three busy loops, where the decoder thread has about a quarter of it.
constexpr double kReplayCpuPace = 0.5;
// While audio that waited is decoded, its partials are offered at most this often (seconds of
// wall time): often enough that a listener never waits the 1.8 s it takes for a pause, and no
// faster than captions can be read.
constexpr double kCatchUpOfferSecs = 0.2;

double steadySecs() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SphinxDecoder::SphinxDecoder(ps_decoder_t* ps, EventLoop& loop, const SphinxOptions& options)
    : ps_(ps),
      loop_(loop),
      options_(options),
      passes_(ps, options),
      coldStart_(std::make_unique<SphinxColdStart>(ps, options.coldStartSpeechSecs)) {}

SphinxDecoder::~SphinxDecoder() {
  coldStart_.reset();
  ps_free(ps_);
}

void SphinxDecoder::start(std::shared_ptr<SphinxDecoder> decoder) {
  std::thread([decoder] { decoder->serve(); }).detach();
}

void SphinxDecoder::enqueue(std::shared_ptr<SphinxRequest> request,
                            std::shared_ptr<ResultHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(request), std::move(handler)});
  }
  wake_.notify_one();
}

void SphinxDecoder::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
}

void SphinxDecoder::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run(job);
  }
}

void SphinxDecoder::report(const Job& job, std::optional<RecognitionResult> result,
                           std::optional<RecognitionError> error) {
  loop_.post(
      [handler = job.handler, result = std::move(result), error] { (*handler)(result, error); });
}

void SphinxDecoder::reportError(const Job& job, std::int64_t code) {
  report(job, std::nullopt, RecognitionError{code});
}

bool SphinxDecoder::decodeHeard(const std::vector<std::int16_t>& heard, double queuedSecs,
                                bool primeDue, SphinxPartials& partials,
                                const std::function<void()>& showPartial) {
  if (primeDue) {
    // The task's utterance so far is decoded once more from the first speech when there is the
    // time; what came before it was room. Until now it was decoded on the narrow search, whose
    // pace says little of what the decoder's own search costs on speech: at least kReplayCpuPace,
    // in the share of a core the decoder thread has had.
    const double pace = std::max(
        passes_.speechPace() * (passes_.narrow() ? SphinxPasses::kWideOverNarrowCost : 1.0),
        kReplayCpuPace / std::max(passes_.cpuShare(), 0.01));
    const bool again =
        !passes_.behind() && pace * coldStart_->keptSecs() <= options_.coldStartReplaySecs;
    passes_.setProvisional(false);
    if (again) passes_.abandon();
    const std::vector<std::int16_t> kept = coldStart_->prime();
    if (again) {
      if (!passes_.begin()) return false;
      partials.again(true);
      for (std::size_t at = 0; at < kept.size(); at += kReplayChunk) {
        const std::size_t end = std::min(kept.size(), at + kReplayChunk);
        const std::vector<std::int16_t> chunk(kept.begin() + at, kept.begin() + end);
        if (!passes_.decode(chunk, queuedSecs)) return false;
        if (end < kept.size()) showPartial();
      }
      partials.again(false, passes_.hypothesis());
      return true;
    }
  }
  return heard.empty() || passes_.decode(heard, queuedSecs);
}

void SphinxDecoder::run(const Job& job) {
  SphinxRequest& request = *job.request;
  coldStart_->forget();  // a task given up or failed may have left audio kept
  passes_.setProvisional(coldStart_->listening());
  if (!passes_.begin()) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  // Hiss alone can become words: nothing is reported until the task has heard speech-like sound
  // rise over it. The audio is measured as it is taken, and taken also while the first speech is
  // decoded once more.
  SphinxAhead ahead(request);
  NoiseSuppressor suppressor(options_.hissSuppressionDb);
  SphinxPartials partials;
  bool speechHeard = false;  // by the audio decoded
  SphinxPartials::Standing standing;
  double offeredAt = 0;
  const std::function<void()> showPartial = [&] {
    if (!request.partialResults() || !speechHeard) return;
    ahead.poll();
    standing.newestSinceSpeech = ahead.energy().secsSinceSpeech();
    standing.behind = ahead.behindSecs();
    const double now = steadySecs();
    offeredAt = now;
    if (std::optional<std::string> text = partials.offer(passes_.hypothesis(), now, standing)) {
      report(job, RecognitionResult{false, std::move(*text)}, std::nullopt);
    }
  };
  for (;;) {
    if (ahead.empty() && !ahead.ended() && !ahead.abandoned()) ahead.take();
    const bool taken = !ahead.empty();
    while (!ahead.empty() && !ahead.abandoned()) {
      const SphinxAhead::Piece piece = ahead.next();
      speechHeard = piece.speechHeard;
      standing.sinceSpeech = piece.sinceSpeech;
      const std::vector<std::int16_t>& heard = suppressor.push(piece.samples);
      if (!decodeHeard(heard, ahead.waitingSecs(), coldStart_->push(heard, speechHeard), partials,
                       showPartial)) {
        reportError(job, kDecoderFailedCode);
        return;
      }
      // Audio that waited is decoded faster than it came, but not at once: its words show as
      // they come, so that a listener does not take the decoding for a pause in the speech.
      if (!ahead.empty() && steadySecs() - offeredAt >= kCatchUpOfferSecs) showPartial();
    }
    if (ahead.abandoned()) {
      passes_.abandon();
      reportError(job, kCancelledCode);
      return;
    }
    // Words made of the room before any speech would otherwise lead the text of the speech
    // that follows. Where the decoder hears no speech at the moment, nothing is cut.
    if (!speechHeard && !passes_.inSpeech() && !passes_.hypothesis().empty() &&
        !passes_.restart()) {
      reportError(job, kDecoderFailedCode);
      return;
    }
    if (taken) showPartial();
    if (ahead.ended() && ahead.empty()) break;
  }
  const std::vector<std::int16_t>& tail = ahead.flush();
  const bool heardSpeech = ahead.energy().passed();
  // The audio has ended: no partials any more.
  const std::function<void()> none = [] {};
  const std::vector<std::int16_t>& heardTail = suppressor.push(tail);
  bool decoded =
      decodeHeard(heardTail, 0, coldStart_->push(heardTail, heardSpeech), partials, none);
  if (decoded) {
    const std::vector<std::int16_t>& rest = suppressor.flush();
    decoded = decodeHeard(rest, 0, coldStart_->push(rest, heardSpeech), partials, none) &&
              decodeHeard({}, 0, coldStart_->flush(heardSpeech), partials, none);
  }
  if (!decoded) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  std::optional<std::string> text = passes_.end();
  if (!text) {
    reportError(job, kDecoderFailedCode);
    return;
  }
  if (!heardSpeech || text->find_first_not_of(' ') == std::string::npos) {
    reportError(job, ahead.lost() ? kAudioInputLostCode : kNoSpeechCode);
    return;
  }
  report(job, RecognitionResult{true, std::move(*text)}, std::nullopt);
}

}  // namespace harkline
