/*
 * Runs the rewrite on a freely edited source and keeps the trace of the run for inspection. Source
 * and settings edits share one reset: the generation is invalidated, the trace dropped and the
 * state returned to idle, while the proposal text stays. Settings edits are also compared with the
 * last known preset list, so the save callback runs just when that list differs. The request texts
 * and backend label are read from the trace and have fallbacks while there is none.
 */
#include "kit/review/transcript_rewrite_lab_model.h"

#include <utility>

#include "kit/support/text.h"

namespace kestrova {

using Lab = TranscriptRewriteLabModel;
using Kind = TranscriptGenerationPhase::Kind;

namespace {

// The parameter is taken by value, so switching rewriting on leaves the caller's configuration as
// it was.
TranscriptProcessingConfiguration enabledCopy(TranscriptProcessingConfiguration configuration) {
  configuration.enabled = true;
  return configuration;
}

}  // namespace

// The order of members matters here: controls_ copies the whole configuration before
// lastPresetLibrary_ moves the preset list out of it. If lastPresetLibrary_ were declared first,
// the controls would start from a moved-from list.
Lab::TranscriptRewriteLabModel(TranscriptProcessingConfiguration configuration,
                               std::vector<TextModelSpec> downloadedModels,
                               std::shared_ptr<TranscriptPostProcessor> processor, std::shared_ptr<MainExecutor> main,
                               SavePresetLibrary onSavePresetLibrary, bool isDisconnectedFixture)
    : source_(kSampleText),
      proposal_(kSampleText),
      controls_(enabledCopy(configuration), std::move(downloadedModels)),
      isDisconnectedFixture_(isDisconnectedFixture),
      processor_(std::move(processor)),
      generation_(std::move(main)),
      lastPresetLibrary_(std::move(configuration.userPromptPresets)),
      onSavePresetLibrary_(std::move(onSavePresetLibrary)) {
  controls_.onChange = [this](const TranscriptProcessingConfiguration& edited) { settingsChanged(edited); };
}

void Lab::changed() {
  if (onUpdate) onUpdate();
}

void Lab::settingsChanged(const TranscriptProcessingConfiguration& edited) {
  if (edited.userPromptPresets != lastPresetLibrary_) {
    // The new list is stored before the callback runs, so a callback that reads
    // lastPresetLibrary() sees the current value, and a further edit with the same presets does
    // not save again.
    lastPresetLibrary_ = edited.userPromptPresets;
    if (onSavePresetLibrary_) onSavePresetLibrary_(lastPresetLibrary_);
  }
  generation_.invalidate();
  trace_.reset();
  state_ = TranscriptGenerationPhase::idle();
  changed();
}

void Lab::setSource(std::string source) {
  source_ = std::move(source);
  generation_.invalidate();
  trace_.reset();
  state_ = TranscriptGenerationPhase::idle();
  changed();
}

void Lab::run() {
  // Trimming serves only this test. A source such as " hello " is sent with its spaces.
  if (trimWhitespace(source_).empty()) return;
  if (!controls_.evaluatorIsReady()) {
    state_ = TranscriptGenerationPhase::result(TranscriptProcessingResult::Status::unavailable());
    changed();
    return;
  }
  TranscriptProcessingConfiguration configuration = controls_.configuration().validated();
  // Clearing the trace first keeps the previous request from being shown as that of the new run.
  trace_.reset();
  state_ = TranscriptGenerationPhase::running();
  // The work captures copies, so source edits on the main thread cannot reach a request already
  // started. The missing instruction is passed as nullopt.
  generation_.start(
      [processor = processor_, source = source_, configuration = std::move(configuration)](std::stop_token stop) {
        return processor->tracedProposal(source, configuration, std::nullopt, stop);
      },
      [this](TracedTranscriptProcessingResult traced) {
        proposal_ = std::move(traced.result.output);
        trace_ = std::move(traced.trace);
        state_ = TranscriptGenerationPhase::result(std::move(traced.result.status));
        changed();
      });
  changed();
}

// run() has already cleared the trace, so after a cancelled run the button reads "Run rewrite",
// not "Run again".
void Lab::cancelRun() {
  generation_.cancel();
  state_ = TranscriptGenerationPhase::result(TranscriptProcessingResult::Status::cancelled());
  changed();
}

std::string Lab::runButtonTitle() const {
  if (state_.kind == Kind::running) return "Cancel run";
  return trace_ ? "Run again" : "Run rewrite";
}

bool Lab::runButtonEnabled() const {
  if (state_.kind == Kind::running) return true;
  return controls_.evaluatorIsReady() && !source_.empty();
}

std::optional<std::string> Lab::statusText() const {
  switch (state_.kind) {
    case Kind::running: return "Running production request\u2026";
    case Kind::idle: return "Ready";
    case Kind::result: return std::nullopt;
  }
  return std::nullopt;
}

std::string Lab::backendLabel() const {
  // The fallback covers two cases: no trace at all, and a trace that has no backend label.
  return trace_ && trace_->backendLabel ? *trace_->backendLabel : std::string("Unavailable");
}

std::string Lab::requestText(RequestPart part) const {
  if (!trace_) return {};
  switch (part) {
    case RequestPart::system: return trace_->request.systemPrompt;
    case RequestPart::user: return trace_->request.userText;
    // The substitute text stands for an absent reply only; a reply that was captured but is empty
    // comes back as an empty string.
    case RequestPart::raw: return trace_->rawResponse.value_or(std::string(kNoRawResponse));
  }
  return {};
}

}  // namespace kestrova
