#pragma once
// The candidate list of the transcript chooser without its widgets: one row per transcript
// group, the first group's text as the reference every other row is diffed against, the
// selection, the one open inline edit, the cleanups (collapse repeats, remove fillers)
// that apply to what is shown and to what is committed, and the texts each row shows
// (header, tooltip, styled word diff). The chooser's widgets draw these rows and forward
// every click, key and edit here; the panel reads the outcome when it finishes.
//
// Also the consensus summary shown above the list and the evidence lines of consensus
// decisions.
//
// Owned by the chooser panel for one showing and dropped with it. Main thread only;
// `onCommit` runs synchronously inside the call that commits.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/transcript/word_diff.h"

namespace kestrova {

// How a consensus group came about, for the group's tooltip and the summary's detail.
struct TranscriptConsensusPresentation {
  struct Summary {
    std::string text;
    bool isAvailable = false;  // a consensus proposal exists
    std::optional<std::string> detail;  // evidence lines, for a tooltip

    bool operator==(const Summary&) const = default;
  };

  // The two wordings of a decision that no majority resolved.
  enum class Wording {
    row,      // "unresolved; pivot kept …"
    summary,  // "unresolved; kept …"
  };

  // One line per decision ("Slot N: head — alternatives"), joined by line breaks; none
  // without evidence or without decisions.
  static std::optional<std::string> evidenceDetail(const std::optional<ConsensusTranscript>& evidence,
                                                   Wording wording);
  // The line above the list: the first consensus group's evidence when it has any, else
  // why there is no proposal, from the distinct engines of the credible engine groups.
  static Summary summary(const std::vector<TranscriptGroup>& groups);
};

// The row geometry, in points, and the arithmetic the list is laid out by.
struct TranscriptChooserLayout {
  double width = 640;     // the list and every row
  double pad = 12;        // header inset, text box inset, a row's bottom inset
  double textInset = 10;  // the text inside its box
  double headerH = 24;    // the header line: radio button and edit button
  double gap = 6;         // header to box; radio button to edit button
  double spacing = 12;    // between rows

  // The width the text and the editor wrap at: the row less both insets of box and text.
  double textWidth() const { return width - 2 * pad - 2 * textInset; }
  // The width a label's text height is measured at.
  static constexpr double measuringWidth = 590;
  // A row's content height e from the measured height of its styled text.
  static double labelContentHeight(double textHeight);
  // The editing row's content height e from its editor's used height.
  static double editorContentHeight(double usedHeight);
  // The row around content height e: e + pad + headerH + gap + pad.
  double rowHeight(double contentHeight) const { return contentHeight + 2 * pad + headerH + gap; }
  // The top of the text box in its row.
  double boxTop() const { return pad + headerH + gap; }
  // The container's height for the rows' content heights: the rows with spacing between.
  double listHeight(const std::vector<double>& contentHeights) const;
  // The scroll view's height: the container's, at least 120, at most maxHeight.
  static double hostHeight(double maxHeight, double containerHeight);
};

class TranscriptChooser {
 public:
  using Layout = TranscriptChooserLayout;

  // A piece of a row's styled text. Separators are the single unstyled spaces put between
  // diff segments.
  struct StyledRun {
    enum class Style { separator, plain, inserted, deleted };
    Style style = Style::plain;
    std::string text;

    bool operator==(const StyledRun&) const = default;
  };
  using StyledText = std::vector<StyledRun>;

  // `groups` must hold at least one group (throws std::invalid_argument otherwise): its
  // first text is the reference. Initial texts count only with one per group; edited
  // indices outside the groups are dropped; a preferred selection outside them gives 0.
  TranscriptChooser(std::vector<TranscriptGroup> groups, const TranscriptComparisonPreferences& preferences,
                    std::optional<int> preferredSelectionIndex = std::nullopt,
                    std::optional<std::vector<std::string>> initialCandidateTexts = std::nullopt,
                    const std::set<int>& editedIndices = {}, Layout layout = {});

  // Called when the user commits a row (a double click, or submitting from the editor).
  std::function<void()> onCommit;

  // The cleanup and diff switches. After assigning them the owner calls refreshRows().
  bool collapseRepeats = false;
  int collapseMaxPhrase = TranscriptComparisonPreferences::defaultCollapseMaxPhrase;
  bool removeFillers = false;
  bool ignoreSpacingAndDashesInDiffs = true;
  bool ignoreNumberFormattingInDiffs = true;

  const std::vector<TranscriptGroup>& groups() const { return groups_; }
  const Layout& layout() const { return layout_; }
  std::size_t rowCount() const { return groups_.size(); }
  int selectedIndex() const { return selectedIndex_; }
  // Every row's text with the user's edits, without cleanups.
  const std::vector<std::string>& edited() const { return edited_; }
  // The first group's text at construction; row 0's edits never change it.
  const std::string& reference() const { return reference_; }
  std::optional<int> editingIndex() const { return editingIndex_; }
  // The open editor's text; empty when no edit is open.
  const std::string& draft() const { return draft_; }
  // The user edited the row, in this showing or an earlier one.
  bool isEdited(int row) const { return isEdited_.at(static_cast<std::size_t>(row)); }
  std::set<int> editedIndices() const;

  // The row's text with the active cleanups: what is committed for the selected row.
  std::string effective(int row) const;
  // A text put through the active cleanups: repeats collapsed, then fillers removed.
  std::string cleaned(std::string_view text) const;
  WordDiff::Options diffOptions() const;
  // The row's styled text as last computed (construction, its commit, a restyle).
  const StyledText& styledText(int row) const { return styled_.at(static_cast<std::size_t>(row)); }
  // "◆ " or "⚠ ", the engines, the time, the evidence, the warning, "  ·  edited".
  std::string headerTitle(int row) const;
  // The group's warning, else its evidence lines (row wording); none without either.
  std::optional<std::string> rowTooltip(int row) const;

  // The reference shows the candidate plainly; any other row shows the candidate's words
  // with its additions marked inserted and the reference's missing words marked deleted.
  static StyledText diffAttributed(std::string_view reference, std::string_view candidate, bool isReference,
                                   WordDiff::Options options);

  // Selects the row (its radio button on, every other off). Out-of-range rows are ignored.
  void select(int row);
  // A click on a row: commits another row's open edit, then selects the row unless it is
  // the one being edited.
  void singleClick(int row);
  // A double click: nothing on the row being edited; otherwise commits any open edit,
  // selects the row and calls onCommit.
  void doubleClick(int row);
  // The pencil: commits the row's edit when it is open, else begins editing it.
  void toggleEdit(int row);
  // Commits another row's open edit, selects the row and opens its editor on its text.
  void beginEdit(int row);
  // The editor's text changed.
  void setDraft(std::string text) { draft_ = std::move(text); }
  // Closes the open edit: the draft becomes the row's text, the row counts as edited
  // (also when unchanged) and is restyled. Nothing when no edit is open.
  void commitEdit();
  // Ctrl+Return in the editor: commits the open edit, then calls onCommit.
  void submit();
  // Recomputes the styled text of every row but the one being edited.
  void refreshRows();

 private:
  void restyle(std::size_t row);

  std::vector<TranscriptGroup> groups_;
  Layout layout_;
  int selectedIndex_ = 0;
  std::vector<std::string> edited_;
  std::vector<bool> isEdited_;
  std::string reference_;
  std::optional<int> editingIndex_;
  std::string draft_;
  std::vector<StyledText> styled_;
};

}  // namespace kestrova
