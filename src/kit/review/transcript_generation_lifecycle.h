#pragma once
// One language-model rewrite at a time for a panel that shows proposals (the rewrite
// review and the Rewrite Lab): where the panel's generation stands, and the object that
// runs a generation on a background task and hands over only the newest result, on the
// main thread. Also the window sizes both panels share.
//
// The lifecycle is owned by one panel model and used on the main thread only. Its
// operation runs on its own background thread; the result comes back through the main
// executor and is delivered only when no later start, cancel() or invalidate() happened
// and the lifecycle still exists, so a late result, even of an operation that ignores its
// stop token, is dropped without a trace.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/support/generation_gate.h"
#include "kit/support/main_executor.h"
#include "kit/support/task.h"

namespace kestrova {

// Where a panel's current generation stands. Two result phases are equal when their
// statuses are (including a status's message).
struct TranscriptGenerationPhase {
  enum class Kind { result, idle, running };

  Kind kind = Kind::idle;
  std::optional<TranscriptProcessingResult::Status> status;  // only for result

  static TranscriptGenerationPhase result(TranscriptProcessingResult::Status status) {
    return {Kind::result, std::move(status)};
  }
  static TranscriptGenerationPhase idle() { return {Kind::idle, std::nullopt}; }
  static TranscriptGenerationPhase running() { return {Kind::running, std::nullopt}; }

  bool operator==(const TranscriptGenerationPhase&) const = default;
};

class TranscriptGenerationLifecycle {
 public:
  // Runs on the background thread; the token asks it to stop.
  using Operation = std::function<TracedTranscriptProcessingResult(std::stop_token)>;
  // Runs on the main thread with the newest generation's result.
  using Receive = std::function<void(TracedTranscriptProcessingResult)>;

  // `main` is kept for posting; the generation threads hold it only weakly, so its owner
  // (the program, for its whole run) decides where it is destroyed.
  explicit TranscriptGenerationLifecycle(std::shared_ptr<MainExecutor> main);
  // Cancels the generation in flight; its result is never delivered.
  ~TranscriptGenerationLifecycle();
  TranscriptGenerationLifecycle(const TranscriptGenerationLifecycle&) = delete;
  TranscriptGenerationLifecycle& operator=(const TranscriptGenerationLifecycle&) = delete;

  // Supersedes any earlier generation and starts a new one.
  void start(Operation operation, Receive receive);
  // Stops the generation in flight, drops its result and advances the generation.
  void cancel();
  void invalidate() { cancel(); }

  // A generation is in flight (a delivery, cancel() or invalidate() empties it).
  bool hasTask() const;
  // The current generation number; starts at 0.
  std::uint64_t generation() const;

 private:
  struct State;
  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<State> state_;
};

// The sizes of the review and Lab windows on a screen's visible frame.
struct TranscriptReviewWindowSizes {
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  Size content;
  Size minimum;

  bool operator==(const TranscriptReviewWindowSizes&) const = default;

  // W = max(visible width − 48, 760), H = max(visible height − 48, 620); the review
  // window wants min(W, 1360) × min(H, 900), the Lab min(W, 1440) × min(H, 940); both
  // at least min(W, 1240) × min(H, 800).
  static TranscriptReviewWindowSizes review(double visibleWidth, double visibleHeight);
  static TranscriptReviewWindowSizes lab(double visibleWidth, double visibleHeight);
  // The margin both keep inside the visible frame.
  static constexpr double margin = 24;
};

}  // namespace kestrova
