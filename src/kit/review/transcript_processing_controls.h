#pragma once
// What the rewrite controls of the review panels show, without their widgets: the items of
// the evaluator picker and which one is current, the one notice under the picker and the
// remote-processing warning, the fixed texts of the editor and of its template window, and
// the template window's size on a screen.
//
// Pure functions of a TranscriptProcessingConfigurationModel's current value. Main thread
// (where the model lives).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/review/transcript_processing_configuration_model.h"

namespace kestrova {

struct TranscriptProcessingEvaluatorPicker {
  struct Item {
    enum class Kind { choice, divider };
    Kind kind = Kind::choice;
    std::string label;
    TranscriptProcessingEvaluator value;  // meaningless for a divider
    bool enabled = true;

    bool operator==(const Item&) const = default;
  };

  // One "On-device — NAME" per downloaded model (or the disabled "On-device — no
  // downloaded models", valued as the configured on-device model), a divider, then the
  // local and remote API labels.
  static std::vector<Item> items(const TranscriptProcessingConfigurationModel& model);
  // The index of the item whose value is the model's evaluator; none when no item matches
  // (an on-device model that is not downloaded while others are).
  static std::optional<std::size_t> selection(const std::vector<Item>& items,
                                              const TranscriptProcessingConfigurationModel& model);
};

struct TranscriptProcessingControls {
  // The note under the rewrite model picker of the full editor.
  struct Notice {
    enum class Kind { readiness, downloadedModelsHint };
    Kind kind = Kind::readiness;
    std::string text;

    bool operator==(const Notice&) const = default;
  };

  // The readiness message when the evaluator cannot run, else the downloaded-models hint
  // for an on-device evaluator, else none.
  static std::optional<Notice> notice(const TranscriptProcessingConfigurationModel& model);
  // Shown for the remote API whether it is ready or not.
  static bool showsRemoteWarning(const TranscriptProcessingConfigurationModel& model);

  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  // The template window's content on a visible frame: each side less 80, within
  // 600…760 wide and 440…560 tall.
  static Size templateEditorSize(double visibleWidth, double visibleHeight);

  static constexpr std::string_view kReviewToggleTitle = "Review with evaluator model";
  static constexpr std::string_view kChooserPickerLabel = "Evaluator model";
  static constexpr std::string_view kModelSectionTitle = "Model and preset";
  static constexpr std::string_view kInstructionsSectionTitle = "Rewrite instructions";
  static constexpr std::string_view kRewriteModelTitle = "Rewrite model";
  static constexpr std::string_view kDownloadedModelsHint =
      "Downloaded models only. Manage the catalog in Settings \u2192 Models.";
  static constexpr std::string_view kRemoteWarning =
      "Remote processing sends this transcript to the configured provider.";
  static constexpr std::string_view kSystemPromptTitle = "System prompt";
  static constexpr std::string_view kSystemPromptHelp =
      "Persistent instructions that define what may change. Kestrova adds the required JSON response schema.";
  static constexpr std::string_view kTemplateTitle = "Transcript prompt template";
  static constexpr std::string_view kTemplateRowHelp =
      "Advanced user-message template paired and saved with this prompt.";
  static constexpr std::string_view kTemplateWindowHelp =
      "Advanced user message paired with the current system prompt. Use {{transcript}} where the raw transcript "
      "should be inserted.";
  static constexpr std::string_view kRestoreDefaultPrompts = "Restore default prompts";
  static constexpr std::string_view kEditTemplate = "Edit template\u2026";
  static constexpr std::string_view kDone = "Done";
  static constexpr std::string_view kReviewPanelMessage = "Prompt edits become the default for later dictations.";
  static constexpr std::string_view kLabMessage =
      "Prompt edits apply to this Lab window only; saving a preset retains the paired prompts.";
};

}  // namespace kestrova
