/*
 * Runs a rewrite on a detached background task and posts its result back to the main executor,
 * where it is checked before delivery. The gate's generation number, taken at the start, travels
 * with the task and must still be current when the result arrives. The task and the posted step
 * hold the shared state only weakly, so neither keeps it alive once the lifecycle is gone. The
 * file also computes the window sizes from the visible frame.
 */
#include "kit/review/transcript_generation_lifecycle.h"

#include <algorithm>
#include <utility>

namespace kestrova {

struct TranscriptGenerationLifecycle::State {
  LatestGenerationGate gate;
  BackgroundTask task;  // detached: dropping it never waits for the operation
};

TranscriptGenerationLifecycle::TranscriptGenerationLifecycle(std::shared_ptr<MainExecutor> main)
    : main_(std::move(main)), state_(std::make_shared<State>()) {}

TranscriptGenerationLifecycle::~TranscriptGenerationLifecycle() { cancel(); }

void TranscriptGenerationLifecycle::start(Operation operation, Receive receive) {
  state_->task.cancel();
  const std::uint64_t generation = state_->gate.begin();
  std::weak_ptr<State> weak = state_;
  // The executor is held weakly: the main thread owns it and destroys it there.
  std::weak_ptr<MainExecutor> weakMain = main_;
  BackgroundTask task("rewrite-gen", [weak, generation, weakMain, operation = std::move(operation),
                                      receive = std::move(receive)](std::stop_token stop) mutable {
    TracedTranscriptProcessingResult result = operation(stop);
    const auto main = weakMain.lock();
    // With the executor gone there is no main thread to deliver on, so the result is dropped.
    if (!main) return;
    main->post([weak, generation, stop, receive = std::move(receive), result = std::move(result)]() mutable {
      // These checks run at delivery, not when the operation ends, because a cancel or a newer
      // start may come while the result waits in the queue.
      if (stop.stop_requested()) return;
      const auto state = weak.lock();
      if (!state || !state->gate.accepts(generation)) return;
      // Emptied before the delivery, so a generation the receiver starts keeps its task.
      state->task = BackgroundTask();
      receive(std::move(result));
    });
  });
  task.detach();
  state_->task = std::move(task);
}

void TranscriptGenerationLifecycle::cancel() {
  state_->task.cancel();
  state_->task = BackgroundTask();
  state_->gate.invalidate();
}

// An emptied task has a token that can never be stopped, which tells it from one in flight.
bool TranscriptGenerationLifecycle::hasTask() const { return state_->task.stopToken().stop_possible(); }

std::uint64_t TranscriptGenerationLifecycle::generation() const { return state_->gate.current; }

namespace {

TranscriptReviewWindowSizes sizes(double visibleWidth, double visibleHeight, double maxWidth, double maxHeight) {
  // A 1920 × 1080 frame gives 1872 × 1032, so the review content is 1360 × 900 and the minimum
  // 1240 × 800. An 800 × 600 frame is raised to 760 × 620, and content and minimum are then equal.
  const double w = std::max(visibleWidth - 48, 760.0), h = std::max(visibleHeight - 48, 620.0);
  return {{std::min(w, maxWidth), std::min(h, maxHeight)}, {std::min(w, 1240.0), std::min(h, 800.0)}};
}

}  // namespace

TranscriptReviewWindowSizes TranscriptReviewWindowSizes::review(double visibleWidth, double visibleHeight) {
  return sizes(visibleWidth, visibleHeight, 1360, 900);
}

TranscriptReviewWindowSizes TranscriptReviewWindowSizes::lab(double visibleWidth, double visibleHeight) {
  return sizes(visibleWidth, visibleHeight, 1440, 940);
}

}  // namespace kestrova
