/*
 * Drives one review from the original transcript to an ending with a chosen text. Instruction and
 * settings edits both drop the current generation and return to idle, while generate() moves to
 * running and a delivered result fills the proposal. The work given to the lifecycle uses its own
 * copies of the inputs, and only the delivery callback writes back to the model. Each ending goes
 * through finish(), which reads the settings at that moment.
 */
#include "kit/review/transcript_processing_review_model.h"

#include <utility>

#include "kit/support/text.h"

namespace kestrova {

using Review = TranscriptProcessingReviewModel;
using Kind = TranscriptGenerationPhase::Kind;

// The proposal starts as a copy of the member original_, not of the parameter, which has already
// been moved from. This relies on original_ being declared before proposedText_.
Review::TranscriptProcessingReviewModel(std::string original, TranscriptProcessingConfiguration configuration,
                                        std::vector<TextModelSpec> downloadedModels,
                                        std::shared_ptr<TranscriptPostProcessor> processor,
                                        std::shared_ptr<MainExecutor> main, bool isDisconnectedFixture)
    : original_(std::move(original)),
      controls_(std::move(configuration), std::move(downloadedModels)),
      isDisconnectedFixture_(isDisconnectedFixture),
      proposedText_(original_),
      processor_(std::move(processor)),
      generation_(std::move(main)) {
  // Every settings edit drops the generation in flight; none starts a new one.
  controls_.onChange = [this](const TranscriptProcessingConfiguration&) { invalidateToIdle(); };
}

void Review::changed() {
  if (onUpdate) onUpdate();
}

void Review::invalidateToIdle() {
  generation_.invalidate();
  state_ = TranscriptGenerationPhase::idle();
  changed();
}

void Review::setInstruction(std::string instruction) {
  instruction_ = std::move(instruction);
  invalidateToIdle();
}

void Review::setProposedText(std::string text) {
  proposedText_ = std::move(text);
  if (state_.kind != Kind::running) state_ = TranscriptGenerationPhase::idle();
  changed();
}

void Review::generate() {
  if (!controls_.configuration().enabled) return;
  if (!controls_.evaluatorIsReady()) {
    state_ = TranscriptGenerationPhase::result(TranscriptProcessingResult::Status::unavailable());
    changed();
    return;
  }
  // The optional is filled even for a blank field, so the processor then receives an empty string
  // rather than no instruction.
  std::optional<std::string> instruction = std::string(trimWhitespace(instruction_));
  TranscriptProcessingConfiguration configuration = controls_.configuration().validated();
  state_ = TranscriptGenerationPhase::running();
  // The state is set to running before this call, so a delivery cannot be overwritten by a late
  // switch to running. The first callback captures the processor and copies of the inputs instead
  // of the model, because it runs on a background thread.
  generation_.start(
      [processor = processor_, original = original_, configuration = std::move(configuration),
       instruction = std::move(instruction)](std::stop_token stop) {
        return processor->tracedProposal(original, configuration, instruction, stop);
      },
      [this](TracedTranscriptProcessingResult traced) {
        // The output replaces the proposal whatever the status is, including any text the user
        // typed during the run.
        proposedText_ = std::move(traced.result.output);
        state_ = TranscriptGenerationPhase::result(std::move(traced.result.status));
        changed();
      });
  changed();
}

void Review::cancelGeneration() {
  // Without this check, a late press would replace a finished result's status with cancelled.
  if (state_.kind != Kind::running) return;
  generation_.cancel();
  state_ = TranscriptGenerationPhase::result(TranscriptProcessingResult::Status::cancelled());
  changed();
}

void Review::finish(const std::string& text) {
  if (!onFinish) return;
  onFinish(TranscriptProcessingReviewOutcome{text, controls_.configuration().validated()});
}

void Review::disableAndUseOriginal() {
  // The edit must come before the ending, because finish() reads the configuration and the outcome
  // has to carry rewriting as off.
  controls_.set(&TranscriptProcessingConfiguration::enabled, false);
  useOriginal();
}

std::string Review::generateButtonTitle() const {
  switch (state_.kind) {
    case Kind::running: return "Stop generation";
    case Kind::idle: return "Generate rewrite";
    case Kind::result: return "Regenerate";
  }
  return {};
}

bool Review::generateButtonEnabled() const {
  if (state_.kind == Kind::running) return true;
  return controls_.configuration().enabled && controls_.evaluatorIsReady();
}

std::string Review::runningStatus() const { return "Generating with " + controls_.activeModelName() + "\u2026"; }

}  // namespace kestrova
