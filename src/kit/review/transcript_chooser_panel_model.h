#pragma once
// The transcript chooser panel without its window: one showing of diverging engine
// transcripts, with the standing cleanup and diff preferences (loaded from the preferences
// file when the showing starts and saved there on every change), the rewrite settings of
// this dictation, the candidate list, the panel's texts and sizes, and its one ending.
//
// Owned by the chooser panel for one showing. Main thread only. The completion runs once,
// synchronously inside the call that ends the showing; later endings do nothing. Nothing
// is saved of the rewrite settings: the caller stores the result's configuration.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/models/text_model_catalog.h"
#include "kit/review/transcript_chooser.h"
#include "kit/review/transcript_processing_configuration_model.h"

namespace kestrova {

class PreferencesStore;

// What the chooser gives back when the user inserts a transcript.
struct TranscriptChooserResult {
  std::string text;  // the selected row with the active cleanups
  int selectedIndex = 0;
  std::vector<std::string> candidateTexts;  // every row with the user's edits, no cleanups
  std::set<int> editedIndices;              // edited now or in an earlier showing
  TranscriptProcessingConfiguration processingConfiguration;  // the rewrite settings as left

  bool operator==(const TranscriptChooserResult&) const = default;
};

class TranscriptChooserPanelModel {
 public:
  using Backend = SpeechToTextConfiguration::Backend;
  using Resolve = std::function<void(std::optional<TranscriptChooserResult>)>;

  // What the caller shows: the groups (at least one), the engines of the race that
  // returned nothing, the rewrite settings and downloaded text models to start from, and
  // the user's earlier selection and edits of the same comparison.
  struct Request {
    std::vector<TranscriptGroup> groups;
    std::vector<Backend> missing;
    TranscriptProcessingConfiguration processingConfiguration;
    std::vector<TextModelSpec> downloadedModels;
    std::optional<int> preferredSelectionIndex;
    std::optional<std::vector<std::string>> initialCandidateTexts;
    std::set<int> editedIndices;
    std::optional<std::string> presentationNote;  // a lead-in that also marks the title
  };

  static constexpr std::string_view kHeading = "Choose a transcript";
  static constexpr std::string_view kCollapseTitle = "Collapse accidental repeated words";
  static constexpr std::string_view kCollapseToolTip =
      "Remove adjacent repeats (e.g. \u201Cyou you\u201D \u2192 \u201Cyou\u201D, \u201Cdo you do you\u201D \u2192 "
      "\u201Cdo you\u201D) from every transcript";
  static constexpr std::string_view kFillersTitle = "Remove filler words";
  static constexpr std::string_view kFillersToolTip =
      "Remove standalone speaking fillers such as \u201Cum\u201D, \u201Cuh\u201D, and \u201Cer\u201D from every "
      "transcript";
  static constexpr std::string_view kSpacingTitle = "Treat spaces and dashes as equal";
  static constexpr std::string_view kSpacingToolTip =
      "Do not highlight compound formatting differences such as \u201Cpassthrough\u201D, \u201Cpass-through\u201D, "
      "and \u201Cpass through\u201D";
  static constexpr std::string_view kNumbersTitle = "Treat number words and digits as equal";
  static constexpr std::string_view kNumbersToolTip =
      "Do not highlight equivalent number forms such as \u201Cone hundred\u201D, \u201Chundred\u201D, and "
      "\u201C100\u201D";
  static constexpr std::string_view kLengthToolTip = "Longest repeated phrase to collapse (in words)";
  static constexpr std::string_view kSummaryAccessiblePrefix = "Consensus composer. ";
  static constexpr std::string_view kInsertTitle = "Insert";
  static constexpr std::string_view kCancelTitle = "Cancel";
  static constexpr std::string_view kEditToolTip = "Edit this transcript before inserting";
  static constexpr std::string_view kDoneEditingToolTip = "Done editing";
  // The panel's content width, the list's outer margin and the placement margin.
  static constexpr double kWidth = 680;
  static constexpr double kMargin = 20;

  // Loads the preferences from `store` (kept by reference; it must outlive the model) and
  // builds the list. `request.groups` must not be empty.
  TranscriptChooserPanelModel(PreferencesStore& store, Request request, Resolve resolve);
  TranscriptChooserPanelModel(const TranscriptChooserPanelModel&) = delete;
  TranscriptChooserPanelModel& operator=(const TranscriptChooserPanelModel&) = delete;

  TranscriptChooser& chooser() { return chooser_; }
  const TranscriptChooser& chooser() const { return chooser_; }
  // The rewrite settings edited in this showing; its onChange stays unset.
  TranscriptProcessingConfigurationModel& processingModel() { return *processingModel_; }
  const TranscriptComparisonPreferences& preferences() const { return preferences_; }

  // "Choose a transcript", with " — UI fixture" when a note is given.
  std::string title() const;
  // The note, how many engines produced how many different transcripts, who returned
  // nothing, and the pencil hint. Consensus groups are not counted.
  std::string subtitle() const;
  TranscriptConsensusPresentation::Summary summary() const;
  // "up to N word", "s" added unless N is 1.
  std::string phraseLengthLabel() const;
  // The list's greatest height on a screen whose visible frame is `visibleHeight` tall.
  static double maximumListHeight(double visibleHeight);

  // Each preference change sets its preference, saves all five and answers whether the
  // rows were restyled. A length change restyles only while collapsing; lengths outside
  // 1…6 are limited.
  bool setCollapseRepeatedWords(bool on);
  bool setCollapseMaxPhrase(int length);
  bool setRemoveFillerWords(bool on);
  bool setIgnoreSpacingAndDashes(bool on);
  bool setIgnoreNumberFormatting(bool on);

  // Insert, Return, a double click or Ctrl+Return in an editor: commits an open edit and
  // ends with the selected row.
  void finishCurrentSelection();
  // Cancel, Escape or the close box: ends with nothing.
  void cancel() { finish(std::nullopt); }
  bool isFinished() const { return !resolve_; }

 private:
  void finish(std::optional<TranscriptChooserResult> result);
  void save();

  PreferencesStore& store_;
  TranscriptComparisonPreferences preferences_;
  std::vector<Backend> missing_;
  std::optional<std::string> presentationNote_;
  TranscriptChooser chooser_;
  std::unique_ptr<TranscriptProcessingConfigurationModel> processingModel_;
  Resolve resolve_;
};

}  // namespace kestrova
