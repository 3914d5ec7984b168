/*
 * Runs the transcript chooser and the rewrite review as chains of callbacks. Each panel sets its
 * active flag, asks for the downloaded text models, presents itself, and clears the flag once its
 * answer has been handled. The chooser also feeds history_, from which the last comparison can be
 * reopened and its chosen text delivered. The callbacks hold the object weakly and still answer
 * the caller with nothing when it is gone.
 */
#include "app/shell/transcript_panels.h"

#include "app/shell/answer_once.h"

namespace kestrova::app {

namespace {
constexpr const char* kNoPreviousComparison = "No previous transcript comparison";
constexpr const char* kSelectedPasteFailed = "Couldn't paste the selected transcript";
}  // namespace

// The constructor is private, so every instance is owned by a shared_ptr, which weak_from_this
// needs to give a usable pointer.
std::shared_ptr<TranscriptPanels> TranscriptPanels::make(Dependencies dependencies) {
  return std::shared_ptr<TranscriptPanels>(new TranscriptPanels(std::move(dependencies)));
}

void TranscriptPanels::refreshMenu() {
  if (deps_.setComparisonAvailable) deps_.setComparisonAvailable(history_.latest.has_value() && !chooserActive_);
}

void TranscriptPanels::offerComparison(const std::vector<TranscriptGroup>& groups, const std::vector<Backend>& missing,
                                       std::optional<WindowID> source, const SpeechToTextConfiguration& configuration,
                                       Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (groups.size() < 2) return completion(std::nullopt);
  // Checked before recording, although presentTranscriptComparison checks again: a refused
  // comparison must not become the latest one in the history while another is on screen.
  if (chooserActive_) {
    deps_.notice(kPickerOpen);
    return completion(std::nullopt);
  }
  history_.record(groups, missing, source, configuration, std::chrono::system_clock::now());
  refreshMenu();
  if (!history_.latest) return completion(std::nullopt);
  presentTranscriptComparison(*history_.latest, std::move(completion));
}

void TranscriptPanels::reviewTranscriptProcessing(
    const std::string& transcript, const TranscriptProcessingConfiguration& rewrite, std::optional<WindowID> restore,
    Completion<std::optional<TranscriptProcessingReviewOutcome>> completion) {
  if (reviewActive_) {
    deps_.notice(kReviewOpen);
    return completion(std::nullopt);
  }
  // Set before the models are asked for, so a second request arriving during that wait is refused
  // too.
  reviewActive_ = true;
  std::weak_ptr<TranscriptPanels> weak = weak_from_this();
  downloadedTextModels(rewrite, [weak, transcript, rewrite, restore,
                                 completion = std::move(completion)](std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    auto answered = [weak, restore, completion](std::optional<TranscriptProcessingReviewOutcome> outcome) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      // An accepted review does not bring the window back here; that is left to the caller, which
      // gets the outcome. The flag is cleared before the completion runs, so the completion may
      // open another review.
      if (outcome) {
        self->persistTranscriptProcessingConfiguration(outcome->configuration);
        self->reviewActive_ = false;
        return completion(std::move(outcome));
      }
      // After a declined review the flag stays set until the window's return has been answered, so
      // no new review starts in between.
      self->deps_.restoreWindow(restore, [weak, completion](bool) {
        if (auto self = weak.lock()) self->reviewActive_ = false;
        completion(std::nullopt);
      });
    };
    // With no presenter the review counts as declined: going through answered still restores the
    // window and clears the flag.
    if (!self->deps_.presentReview) return answered(std::nullopt);
    self->deps_.presentReview(
        transcript, rewrite, std::move(models),
        answerOnce<std::optional<TranscriptProcessingReviewOutcome>>(std::move(answered), std::nullopt));
  });
}

void TranscriptPanels::downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                                            Completion<std::vector<TextModelSpec>> completion) {
  // No source of models means an empty list, and the panel is still presented.
  if (!deps_.downloadedTextModels) return completion({});
  deps_.downloadedTextModels(rewrite, answerOnce<std::vector<TextModelSpec>>(std::move(completion), {}));
}

void TranscriptPanels::presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                                   Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (chooserActive_) {
    deps_.notice(kPickerOpen);
    return completion(std::nullopt);
  }
  chooserActive_ = true;
  // With chooserActive_ now true, this withdraws the menu command for as long as the chooser is
  // open.
  refreshMenu();
  std::weak_ptr<TranscriptPanels> weak = weak_from_this();
  // The snapshot is captured by value because the argument may refer to history_.latest, and the
  // callbacks can run after that has been replaced.
  downloadedTextModels(snapshot.configuration.transcriptProcessing, [weak, snapshot, completion = std::move(completion)](
                                                                        std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    TranscriptChooserPanelModel::Request request{snapshot.groups,
                                                 snapshot.missingBackends,
                                                 snapshot.configuration.transcriptProcessing,
                                                 std::move(models),
                                                 snapshot.selectedIndex,
                                                 snapshot.candidateTexts,
                                                 snapshot.editedIndices,
                                                 std::nullopt};
    auto answered = [weak, snapshot, completion](std::optional<TranscriptChooserResult> result) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      // The window the text belongs to comes back first, whatever the answer, unless the
      // user went on to another window meanwhile.
      self->deps_.restoreWindow(snapshot.sourceWindow, [weak, snapshot, result, completion](bool) {
        auto self = weak.lock();
        if (!self) return completion(std::nullopt);
        if (result) {
          // The edits are stored under the comparison's id, so reopening it can start from the
          // selection and texts left here. A cancelled chooser stores nothing.
          self->history_.rememberInteraction(snapshot.id, result->selectedIndex, result->candidateTexts,
                                             result->editedIndices, result->processingConfiguration);
          self->persistTranscriptProcessingConfiguration(result->processingConfiguration);
        }
        // The flag and the menu are put right before the completion runs, so a caller that opens
        // the next chooser from it is not refused.
        self->chooserActive_ = false;
        self->refreshMenu();
        if (!result) return completion(std::nullopt);
        completion(TranscriptSelectionOutcome{result->text, result->processingConfiguration});
      });
    };
    if (!self->deps_.presentChooser) return answered(std::nullopt);
    self->deps_.presentChooser(std::move(request),
                               answerOnce<std::optional<TranscriptChooserResult>>(std::move(answered), std::nullopt));
  });
}

void TranscriptPanels::reviewPreviousTranscriptComparison() {
  if (!history_.latest) {
    // Brings the menu back in line with the empty history, so the command is no longer offered.
    refreshMenu();
    return deps_.notice(kNoPreviousComparison);
  }
  std::weak_ptr<TranscriptPanels> weak = weak_from_this();
  // Posted rather than run within the menu command itself. The snapshot is copied now, so a
  // comparison recorded before the post runs does not change which one opens.
  deps_.main->post([weak, snapshot = *history_.latest] {
    auto self = weak.lock();
    if (!self) return;
    self->presentTranscriptComparison(snapshot, [weak, snapshot](std::optional<TranscriptSelectionOutcome> outcome) {
      auto self = weak.lock();
      if (!self || !outcome) return;
      // Delivery uses the settings recorded with the comparison, with only the rewrite part
      // replaced by the one chosen in the panel.
      SpeechToTextConfiguration configuration = snapshot.configuration;
      configuration.transcriptProcessing = outcome->processingConfiguration;
      self->deps_.deliverText(outcome->text, configuration, snapshot.sourceWindow, [weak](bool delivered) {
        if (auto self = weak.lock(); self && !delivered) self->deps_.notice(kSelectedPasteFailed);
      });
    });
  });
}

void TranscriptPanels::persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite) {
  if (!deps_.currentConfiguration || !deps_.sendConfiguration) return;
  // Read afresh rather than taken from the snapshot, so other settings changed while the panel was
  // open are kept. An unchanged rewrite part sends nothing.
  std::optional<Configuration> current = deps_.currentConfiguration();
  if (!current || current->speechToText.transcriptProcessing == rewrite) return;
  current->speechToText.transcriptProcessing = rewrite;
  deps_.sendConfiguration(current->validated());
}

}  // namespace kestrova::app
