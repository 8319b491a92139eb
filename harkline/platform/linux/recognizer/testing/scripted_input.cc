/*
 * Feeds a recognition task scripted audio on a manual clock. play() queues buffers stamped with
 * arrival times, due() hands over whatever the clock has reached, and poll() returns just that.
 * take() moves the clock to the next event when due() has nothing, so a wait takes no real time.
 */
#include "harkline/platform/linux/recognizer/testing/scripted_input.h"

#include <algorithm>

#include "harkline/platform/linux/recognizer/samples.h"

namespace harkline::scripted {

void ScriptedInput::play(const std::vector<std::int16_t>& samples, std::size_t bufferSamples,
                         bool ends) {
  // A later play() queues behind earlier audio: it starts at the latest of now, the earlier end
  // and the last queued arrival, which keeps arrivals_ in time order for due().
  double at = std::max(clock_.nowSecs(), endAt_ < 0 ? 0.0 : endAt_);
  if (!arrivals_.empty()) at = std::max(at, arrivals_.back().at);
  for (std::size_t from = 0; from < samples.size(); from += bufferSamples) {
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->format = {kSampleRate, 1};
    const std::size_t to = std::min(samples.size(), from + bufferSamples);
    buffer->samples.assign(samples.begin() + from, samples.begin() + to);
    at += static_cast<double>(to - from) / kSampleRate;
    arrivals_.push_back({at, std::move(buffer)});
  }
  endAt_ = ends ? at : -1;
}

TaskInput::Batch ScriptedInput::due() {
  Batch batch;
  const double now = clock_.nowSecs();
  batch.abandoned = cancelAt_ >= 0 && now >= cancelAt_;
  if (batch.abandoned) {
    // A cancel drops all queued audio, even buffers already due.
    arrivals_.clear();
    return batch;
  }
  while (!arrivals_.empty() && arrivals_.front().at <= now) {
    batch.buffers.push_back(std::move(arrivals_.front().buffer));
    arrivals_.pop_front();
  }
  batch.ended = endAt_ >= 0 && arrivals_.empty() && now >= endAt_;
  batch.lost = batch.ended && lostAt_ >= 0;
  return batch;
}

TaskInput::Batch ScriptedInput::take() {
  Batch batch = due();
  if (!batch.buffers.empty() || batch.ended || batch.abandoned) return batch;
  double next = arrivals_.empty() ? endAt_ : arrivals_.front().at;
  if (cancelAt_ >= 0 && (next < 0 || cancelAt_ < next)) next = cancelAt_;
  if (next < 0) {  // a script that never ends ends here, rather than waiting for ever
    batch.ended = true;
    return batch;
  }
  clock_.advance(std::max(0.0, next - clock_.nowSecs()), 0);
  return due();
}

TaskInput::Batch ScriptedInput::poll() { return due(); }

}  // namespace harkline::scripted
