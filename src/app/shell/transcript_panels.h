#pragma once
// The transcript panels of the delivery of dictated text: the chooser among transcripts that
// differ (one on screen at a time, each comparison recorded so that the menu can reopen the
// last one) and the rewrite review (one at a time). A panel's window is brought back when it
// closes, unless the user went on to another window; the rewrite settings the user chose in
// a panel become the ones in force.
//
// Main thread only. Every completion handed to it runs exactly once; callbacks posted to
// the main thread hold it weakly and do nothing once it is gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/config/configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/review/transcript_chooser_panel_model.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class TranscriptPanels : public std::enable_shared_from_this<TranscriptPanels> {
 public:
  using Backend = SpeechToTextConfiguration::Backend;
  template <class T>
  using Completion = std::function<void(T)>;

  static constexpr const char* kPickerOpen = "A transcript picker is already open";
  static constexpr const char* kReviewOpen = "A transcript rewrite review is already open";

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    // Each answers its completion once (none: cancelled or closed).
    std::function<void(TranscriptChooserPanelModel::Request, Completion<std::optional<TranscriptChooserResult>>)>
        presentChooser;
    std::function<void(const std::string& transcript, const TranscriptProcessingConfiguration&,
                       std::vector<TextModelSpec> downloadedModels,
                       Completion<std::optional<TranscriptProcessingReviewOutcome>>)>
        presentReview;
    std::function<void(const TranscriptProcessingConfiguration&, Completion<std::vector<TextModelSpec>>)>
        downloadedTextModels;
    std::function<std::optional<Configuration>()> currentConfiguration;
    std::function<void(const Configuration&)> sendConfiguration;
    // A notice on the indicator.
    std::function<void(const std::string&)> notice;
    // Whether "Review Previous Transcript Choices…" is offered.
    std::function<void(bool)> setComparisonAvailable;
    // Brings a panel's window back as the panel closes, unless the user went on to another
    // window; answers whether it can take the text.
    std::function<void(std::optional<WindowID>, Completion<bool>)> restoreWindow;
    // Delivers a text chosen again from the last comparison into its window.
    std::function<void(const std::string&, const SpeechToTextConfiguration&, std::optional<WindowID>,
                       Completion<bool>)>
        deliverText;
  };

  static std::shared_ptr<TranscriptPanels> make(Dependencies dependencies);

  // Records diverged groups from `source` and shows the chooser; none (and a notice) while
  // a chooser is open, none for fewer than two groups.
  void offerComparison(const std::vector<TranscriptGroup>& groups, const std::vector<Backend>& missing,
                       std::optional<WindowID> source, const SpeechToTextConfiguration& configuration,
                       Completion<std::optional<TranscriptSelectionOutcome>> completion);
  // Shows the chooser for a comparison and answers the chosen text with its rewrite
  // settings (stored as the settings in force); none when cancelled or one is open.
  void presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                   Completion<std::optional<TranscriptSelectionOutcome>> completion);
  // The status-menu command "Review Previous Transcript Choices…".
  void reviewPreviousTranscriptComparison();
  // The rewrite review of a transcript; none when one is open already or it was declined
  // (then `restore` is brought back).
  void reviewTranscriptProcessing(const std::string& transcript, const TranscriptProcessingConfiguration& rewrite,
                                  std::optional<WindowID> restore,
                                  Completion<std::optional<TranscriptProcessingReviewOutcome>> completion);
  // Makes a rewrite configuration edited in a panel the one in force, unless it already is.
  void persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite);

  bool chooserActive() const { return chooserActive_; }
  bool reviewActive() const { return reviewActive_; }
  const TranscriptComparisonHistory& history() const { return history_; }

 private:
  explicit TranscriptPanels(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  void refreshMenu();
  void downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                            Completion<std::vector<TextModelSpec>> completion);

  Dependencies deps_;
  bool chooserActive_ = false;
  bool reviewActive_ = false;
  TranscriptComparisonHistory history_;
};

}  // namespace kestrova::app
