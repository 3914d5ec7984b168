/*
 * Passes audio chunks through a bounded queue to one background task, which converts them and
 * appends them to a transcription session. yield() fills the queue and feed() empties it in order,
 * both under the mutex in State; one condition variable tells of new chunks, closing and the
 * task's end. Closing alone lets the queue drain and finishes the session; closing with a stop
 * request cancels it.
 */
#include "kit/stt/live_partial_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova {

struct LivePartialPipeline::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<CapturedAudioChunk> waiting;
  std::size_t capacity = 1;
  bool closed = false;
  // The feeding thread has ended the session.
  bool ended = false;
};

namespace {

// Runs one session call; an engine's failure ends nothing else of the pipeline.
template <class Call>
void guarded(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    Log::audio().error("live partial session failed: {}", error.what());
  } catch (...) {
    Log::audio().error("live partial session failed");
  }
}

}  // namespace

void LivePartialPipeline::feed(State& state, LivePartialTranscriptionSession& session, const std::stop_token& stop) {
  LiveAudioCanonicalizer canonicalizer;
  while (true) {
    CapturedAudioChunk block;
    {
      std::unique_lock lock(state.mutex);
      // Closing does not end the loop while chunks are left: they are still appended. A stop
      // request leaves them unread.
      state.changed.wait(lock, stop, [&] { return !state.waiting.empty() || state.closed; });
      if (stop.stop_requested() || state.waiting.empty()) break;
      block = std::move(state.waiting.front());
      state.waiting.pop_front();
    }
    // Runs without the lock, so a slow session never holds up yield().
    if (auto converted = canonicalizer.convert(block)) guarded([&] { session.append(*converted, stop); });
  }
  if (stop.stop_requested()) {
    // A fresh token, since `stop` is already requested and a call that heeds it could give up at
    // once.
    guarded([&] { session.cancel(std::stop_token()); });
    return;
  }
  if (auto tail = canonicalizer.finish()) guarded([&] { session.append(*tail, stop); });
  guarded([&] { session.finish(std::stop_token()); });
}

LivePartialPipeline::LivePartialPipeline(std::shared_ptr<LivePartialTranscriptionSession> session, int capacity,
                                         std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>()), clock_(clock ? std::move(clock) : systemClock()) {
  // At least 1: with 0, yield() would pop from an empty queue.
  state_->capacity = static_cast<std::size_t>(std::max(capacity, 1));
  // The task holds its own shares of the state and the session and no `this`, so it can outlive
  // the pipeline, which detaches it when destroyed.
  task_ = BackgroundTask("stt-live-partial", [state = state_, session = std::move(session)](std::stop_token stop) {
    feed(*state, *session, stop);
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->changed.notify_all();
  });
}

LivePartialPipeline::~LivePartialPipeline() {
  close(true);
  task_.detach();
}

LivePartialPipeline::YieldDisposition LivePartialPipeline::yield(const CapturedAudioChunk& chunk) {
  YieldDisposition disposition = YieldDisposition::enqueued;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return YieldDisposition::terminated;
    // When full, the oldest chunk makes room: with capacity 2 and A, B waiting, C leaves B, C.
    // `dropped` thus tells of A; C itself is queued.
    if (state_->waiting.size() >= state_->capacity) {
      state_->waiting.pop_front();
      disposition = YieldDisposition::dropped;
    }
    state_->waiting.push_back(chunk);
  }
  state_->changed.notify_all();
  return disposition;
}

void LivePartialPipeline::close(bool cancelling) {
  // The stop request comes first: a feeder that wakes to the closed buffer must already
  // see it, or it would finish the session instead of cancelling it.
  if (cancelling) task_.cancel();
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

void LivePartialPipeline::finish() {
  close(false);
  std::unique_lock lock(state_->mutex);
  // No time limit: this lasts until the session's last call has returned.
  state_->changed.wait(lock, [&] { return state_->ended; });
}

void LivePartialPipeline::requestCancellation() { close(true); }

void LivePartialPipeline::cancel() {
  close(true);
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->ended; });
}

// False when the wait ends or throws before the feeder has ended; the stop request stands all the
// same.
bool LivePartialPipeline::cancel(double within) {
  close(true);
  try {
    return TranscriptionTimeout::run(
        within,
        [state = state_](std::stop_token stop) {
          std::unique_lock lock(state->mutex);
          return state->changed.wait(lock, stop, [&] { return state->ended; });
        },
        {}, clock_);
  } catch (...) {
    return false;
  }
}

// Text of whitespace alone gives none, so a caller never gets an empty string.
std::optional<std::string> LivePartialDisplayPolicy::normalized(std::string_view text) {
  const std::string_view trimmed = trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kestrova
