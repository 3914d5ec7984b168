#pragma once
// The rewrite review of one dictated transcript without its window: the transcript, the
// editable rewrite settings, a one-off instruction, the proposal the user may edit, the
// state of the one generation, and the review's endings. The panel shows it and forwards
// every button, key and edit here.
//
// Owned by the review panel for one review. Main thread only; `onUpdate` runs after every
// change the view must show, `onFinish` at every ending (the panel keeps the first). The
// post-processor is shared and runs the rewrite on the lifecycle's background thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/review/transcript_generation_lifecycle.h"
#include "kit/review/transcript_processing_configuration_model.h"

namespace kestrova {

class TranscriptProcessingReviewModel {
 public:
  TranscriptProcessingReviewModel(std::string original, TranscriptProcessingConfiguration configuration,
                                  std::vector<TextModelSpec> downloadedModels,
                                  std::shared_ptr<TranscriptPostProcessor> processor,
                                  std::shared_ptr<MainExecutor> main, bool isDisconnectedFixture = false);
  TranscriptProcessingReviewModel(const TranscriptProcessingReviewModel&) = delete;
  TranscriptProcessingReviewModel& operator=(const TranscriptProcessingReviewModel&) = delete;

  std::function<void(std::optional<TranscriptProcessingReviewOutcome>)> onFinish;
  std::function<void()> onUpdate;

  const std::string& original() const { return original_; }
  TranscriptProcessingConfigurationModel& controls() { return controls_; }
  const TranscriptProcessingConfigurationModel& controls() const { return controls_; }
  bool isDisconnectedFixture() const { return isDisconnectedFixture_; }
  const std::string& instruction() const { return instruction_; }
  const std::string& proposedText() const { return proposedText_; }
  const TranscriptGenerationPhase& state() const { return state_; }
  const TranscriptGenerationLifecycle& generation() const { return generation_; }

  // The instruction field: a new instruction stops a running generation and returns to
  // idle; nothing starts by itself.
  void setInstruction(std::string instruction);
  // The proposal box: a running generation keeps running (its result replaces the edit);
  // otherwise the state returns to idle.
  void setProposedText(std::string text);

  // Asks for a proposal of the original with the settings (validated) and the trimmed
  // instruction. Nothing with rewriting off; result(unavailable) without a request when
  // the evaluator is not ready.
  void generate();
  // "Stop generation": only while running; result(cancelled), the proposal untouched.
  void cancelGeneration();
  // The endings with a text; each hands the validated settings along.
  void finish(const std::string& text);
  void useOriginal() { finish(original_); }
  // Turns rewriting off (one settings edit), then ends with the original.
  void disableAndUseOriginal();
  // Cancels the generation in flight.
  void stop() { generation_.cancel(); }

  // The view's derived texts.
  static constexpr std::string_view kTitle = "Review transcript rewrite";
  static constexpr std::string_view kHeaderNote =
      "Nothing is inserted until you accept the proposal, keep the original, or edit the proposed text yourself.";
  static constexpr std::string_view kIdleStatus = "Edit prompts or generate a proposal";
  // "Generate rewrite" (idle), "Regenerate" (a result) or "Stop generation" (running).
  std::string generateButtonTitle() const;
  // Generate / Regenerate: rewriting on and the evaluator ready. Stop: always.
  bool generateButtonEnabled() const;
  bool acceptEnabled() const { return state_.kind != TranscriptGenerationPhase::Kind::running; }
  // "Generating with NAME…" while running.
  std::string runningStatus() const;

 private:
  void changed();
  void invalidateToIdle();

  std::string original_;
  TranscriptProcessingConfigurationModel controls_;
  bool isDisconnectedFixture_;
  std::string instruction_;
  std::string proposedText_;
  TranscriptGenerationPhase state_;
  std::shared_ptr<TranscriptPostProcessor> processor_;
  TranscriptGenerationLifecycle generation_;
};

}  // namespace kestrova
