/*
 * Builds what the transcript chooser shows and keeps its selection and edit state in step. The
 * constructor fills one text, one edited flag and one styled diff per group, so a single row index
 * addresses all of these lists. Clicks and edit calls end in commitEdit, which moves the one
 * shared draft into its row and restyles it. Styling and committed text both go through the same
 * cleanup step, so what is shown matches what effective returns. The presentation functions and
 * the layout arithmetic keep no state and work from their arguments and the layout's own measures.
 */
#include "kit/review/transcript_chooser.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "kit/support/number_format.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova {

namespace {

constexpr std::string_view kSeparator = "  \u00B7  ";

std::string joinedNames(const std::vector<SpeechToTextConfiguration::Backend>& backends) {
  std::string out;
  for (const auto backend : backends) {
    if (!out.empty()) out += ", ";
    out += displayName(backend);
  }
  return out;
}

// A decision may choose to drop a word, which leaves an empty text; the placeholder keeps that
// choice visible in the evidence line.
std::string decisionText(const std::string& text) { return text.empty() ? "[deletion]" : text; }

std::string plural(long long count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace

// --- TranscriptConsensusPresentation ---

std::optional<std::string> TranscriptConsensusPresentation::evidenceDetail(
    const std::optional<ConsensusTranscript>& evidence, Wording wording) {
  // A decision in slot 3 where two engines outvote a third reads "Slot 3: majority chose cat —
  // cat: A, B; cap: C".
  if (!evidence || evidence->decisions.empty()) return std::nullopt;
  std::string out;
  for (const auto& decision : evidence->decisions) {
    if (!out.empty()) out += "\n";
    out += "Slot " + std::to_string(decision.pivotSlot) + ": ";
    const std::string chosen = decisionText(decision.selectedText);
    if (decision.resolvedByMajority) {
      out += "majority chose " + chosen;
    } else {
      out += (wording == Wording::row ? "unresolved; pivot kept " : "unresolved; kept ") + chosen;
    }
    out += " \u2014 ";
    for (std::size_t i = 0; i < decision.alternatives.size(); ++i) {
      if (i > 0) out += "; ";
      const auto& alternative = decision.alternatives[i];
      out += decisionText(alternative.text) + ": " + joinedNames(alternative.backends);
    }
  }
  return out;
}

TranscriptConsensusPresentation::Summary TranscriptConsensusPresentation::summary(
    const std::vector<TranscriptGroup>& groups) {
  const auto consensus = std::find_if(groups.begin(), groups.end(),
                                      [](const auto& g) { return g.kind == TranscriptGroup::Kind::consensus; });
  // A consensus group without evidence does not count as a proposal: control falls through to the
  // engine count below, which skips that group because of its kind.
  if (consensus != groups.end() && consensus->consensusEvidence) {
    const ConsensusTranscript& evidence = *consensus->consensusEvidence;
    std::string text = "Consensus available \u2014 " + plural(evidence.appliedDecisionCount, "majority-backed edit") +
                       " from " + std::to_string(evidence.contributingBackends.size()) +
                       " engines. Select \u25C6 Consensus to use it; every original remains below.";
    if (const int n = evidence.unresolvedDecisionCount; n > 0) {
      text += " " + std::to_string(n) + " unresolved position" + (n == 1 ? " was" : "s were") + " left unchanged.";
    }
    return {std::move(text), true, evidenceDetail(evidence, Wording::summary)};
  }
  // A set, because the threshold concerns distinct engines: one that appears in two credible
  // groups still counts once.
  std::set<SpeechToTextConfiguration::Backend> backends;
  int credibleGroups = 0;
  for (const auto& group : groups) {
    if (group.kind != TranscriptGroup::Kind::engine || group.quality != TranscriptGroup::Quality::credible) continue;
    ++credibleGroups;
    backends.insert(group.backends.begin(), group.backends.end());
  }
  // With more than two engines, a single credible group means they all share its transcript, so
  // there is nothing to merge. Three engines spread over two groups get the other message.
  if (backends.size() > 2) {
    return {credibleGroups == 1
                ? "Consensus not needed \u2014 the credible engines already agree on one transcript."
                : "No consensus proposal \u2014 the engines did not form a useful majority-backed composite. "
                  "Choose an attributed engine result below.",
            false, std::nullopt};
  }
  return {"Consensus not available \u2014 it requires at least three credible engine results.", false, std::nullopt};
}

// --- TranscriptChooser::Layout ---

double TranscriptChooserLayout::labelContentHeight(double textHeight) {
  // Rounding up keeps a fractional last line from being cut off: a measured 16.2 gives 17 + 3 + 20
  // = 40. The floor of 30 takes effect only for heights of 7 or less.
  return std::max(30.0, std::ceil(textHeight) + 3 + 20);
}

double TranscriptChooserLayout::editorContentHeight(double usedHeight) {
  return std::max(40.0, std::ceil(usedHeight) + 20);
}

double TranscriptChooserLayout::listHeight(const std::vector<double>& contentHeights) const {
  // Each row adds its spacing and the last one is taken off again. With the default measures,
  // contents of 30 and 40 give rows of 84 and 94, so 84 + 12 + 94 = 190. An empty list would come
  // to -12, which the clamp turns into 0.
  double y = 0;
  for (const double e : contentHeights) y += rowHeight(e) + spacing;
  return std::max(0.0, y - spacing);
}

double TranscriptChooserLayout::hostHeight(double maxHeight, double containerHeight) {
  // The outer minimum wins over the floor: with maxHeight 100 the result is 100, not 120.
  return std::min(maxHeight, std::max(120.0, containerHeight));
}

// --- TranscriptChooser ---

TranscriptChooser::TranscriptChooser(std::vector<TranscriptGroup> groups,
                                     const TranscriptComparisonPreferences& preferences,
                                     std::optional<int> preferredSelectionIndex,
                                     std::optional<std::vector<std::string>> initialCandidateTexts,
                                     const std::set<int>& editedIndices, Layout layout)
    : groups_(std::move(groups)), layout_(layout) {
  // From here on only groups_ may be read, since the parameter has been moved from. The check
  // comes before front(), which is undefined on an empty vector.
  if (groups_.empty()) throw std::invalid_argument("the transcript chooser needs at least one group");
  const int count = static_cast<int>(groups_.size());
  reference_ = groups_.front().text;
  // A list of another length cannot be matched to rows, so it is ignored as a whole and every row
  // starts from its group's text.
  if (initialCandidateTexts && initialCandidateTexts->size() == groups_.size()) {
    edited_ = std::move(*initialCandidateTexts);
  } else {
    for (const auto& group : groups_) edited_.push_back(group.text);
  }
  isEdited_.assign(groups_.size(), false);
  for (const int index : editedIndices) {
    if (index >= 0 && index < count) isEdited_[static_cast<std::size_t>(index)] = true;
  }
  if (preferredSelectionIndex && *preferredSelectionIndex >= 0 && *preferredSelectionIndex < count) {
    selectedIndex_ = *preferredSelectionIndex;
  }
  // The switches must be set before the restyle loop below, because cleaned and diffOptions read
  // them.
  collapseRepeats = preferences.collapseRepeatedWords;
  collapseMaxPhrase = preferences.collapseMaxPhrase;
  removeFillers = preferences.removeFillerWords;
  ignoreSpacingAndDashesInDiffs = preferences.ignoreSpacingAndDashesInDiffs;
  ignoreNumberFormattingInDiffs = preferences.ignoreNumberFormattingInDiffs;
  styled_.resize(groups_.size());
  for (std::size_t i = 0; i < groups_.size(); ++i) restyle(i);
}

std::set<int> TranscriptChooser::editedIndices() const {
  std::set<int> out;
  for (std::size_t i = 0; i < isEdited_.size(); ++i) {
    if (isEdited_[i]) out.insert(static_cast<int>(i));
  }
  return out;
}

// The order matters: repeats are collapsed in the text as it stood with its fillers, so words that
// become neighbours only once a filler is gone are not collapsed.
std::string TranscriptChooser::cleaned(std::string_view text) const {
  std::string out(text);
  if (collapseRepeats) out = TranscriptHygiene::collapseRepeatedWords(out, collapseMaxPhrase);
  if (removeFillers) out = TranscriptHygiene::removeSpeakingFillers(out, TranscriptHygiene::defaultSpeakingFillers());
  return out;
}

std::string TranscriptChooser::effective(int row) const { return cleaned(edited_.at(static_cast<std::size_t>(row))); }

WordDiff::Options TranscriptChooser::diffOptions() const {
  WordDiff::Options options;
  if (ignoreSpacingAndDashesInDiffs) options.rawValue |= WordDiff::Options::ignoreSpacingAndDashes;
  if (ignoreNumberFormattingInDiffs) options.rawValue |= WordDiff::Options::ignoreNumberFormatting;
  return options;
}

std::string TranscriptChooser::headerTitle(int row) const {
  const TranscriptGroup& group = groups_.at(static_cast<std::size_t>(row));
  std::string out;
  // The consensus mark takes precedence, so a consensus group that is also suspicious shows no
  // warning sign here.
  if (group.kind == TranscriptGroup::Kind::consensus) {
    out += "\u25C6 ";
  } else if (group.quality == TranscriptGroup::Quality::suspicious) {
    out += "\u26A0 ";
  }
  out += group.displayNames();
  out += std::string(kSeparator) + formatFixed(group.fastestElapsed, 1) + "s";
  if (const auto& evidence = group.consensusEvidence) {
    // Confidence is a fraction shown as a rounded percentage: 0.667 becomes 67%.
    out += std::string(kSeparator) + std::to_string(std::lround(evidence->confidence * 100)) + "% majority evidence";
    out += std::string(kSeparator) + plural(evidence->appliedDecisionCount, "composite edit");
    if (evidence->unresolvedDecisionCount >= 1) {
      out += std::string(kSeparator) + std::to_string(evidence->unresolvedDecisionCount) + " unresolved";
    }
  }
  if (group.warning) out += std::string(kSeparator) + *group.warning;
  if (isEdited(row)) out += std::string(kSeparator) + "edited";
  return out;
}

std::optional<std::string> TranscriptChooser::rowTooltip(int row) const {
  const TranscriptGroup& group = groups_.at(static_cast<std::size_t>(row));
  if (group.warning) return group.warning;
  return TranscriptConsensusPresentation::evidenceDetail(group.consensusEvidence,
                                                        TranscriptConsensusPresentation::Wording::row);
}

TranscriptChooser::StyledText TranscriptChooser::diffAttributed(std::string_view reference,
                                                                std::string_view candidate, bool isReference,
                                                                WordDiff::Options options) {
  // The reference skips the diff, so its text stays in one run with its own spacing instead of
  // being split into segments.
  if (isReference) return {StyledRun{StyledRun::Style::plain, std::string(candidate)}};
  StyledText out;
  for (auto& segment : WordDiff::diff(reference, candidate, options)) {
    if (!out.empty()) out.push_back({StyledRun::Style::separator, " "});
    StyledRun::Style style = StyledRun::Style::plain;
    if (segment.op == WordDiff::Op::insert) style = StyledRun::Style::inserted;
    if (segment.op == WordDiff::Op::delete_) style = StyledRun::Style::deleted;
    out.push_back({style, std::move(segment.text)});
  }
  return out;
}

void TranscriptChooser::restyle(std::size_t row) {
  // Both sides get the same cleanups, otherwise a removed filler would show up as a deletion. Row
  // 0 shows its edited text, while the other rows are still compared with the unedited reference_.
  styled_[row] = diffAttributed(cleaned(reference_), effective(static_cast<int>(row)), row == 0, diffOptions());
}

void TranscriptChooser::select(int row) {
  if (row < 0 || row >= static_cast<int>(groups_.size())) return;
  selectedIndex_ = row;
}

void TranscriptChooser::singleClick(int row) {
  // Committing clears editingIndex_, so the next test then passes and the clicked row is selected.
  // An empty optional compares unequal to any row.
  if (editingIndex_ && *editingIndex_ != row) commitEdit();
  if (editingIndex_ != row) select(row);
}

void TranscriptChooser::doubleClick(int row) {
  if (editingIndex_ == row) return;
  // The edit is stored and the row selected before the callback runs, so that onCommit reads the
  // final state.
  commitEdit();
  select(row);
  if (onCommit) onCommit();
}

void TranscriptChooser::toggleEdit(int row) {
  if (editingIndex_ == row) {
    commitEdit();
  } else {
    beginEdit(row);
  }
}

void TranscriptChooser::beginEdit(int row) {
  // Beginning again on the open row returns early, which keeps the draft from being overwritten
  // with the stored text.
  if (row < 0 || row >= static_cast<int>(groups_.size()) || editingIndex_ == row) return;
  // Must come before draft_ is reassigned, as the draft is shared and still holds the other row's
  // text.
  commitEdit();
  select(row);
  editingIndex_ = row;
  draft_ = edited_[static_cast<std::size_t>(row)];
}

void TranscriptChooser::commitEdit() {
  if (!editingIndex_) return;
  const auto row = static_cast<std::size_t>(*editingIndex_);
  edited_[row] = std::move(draft_);
  // A moved-from string has an unspecified value; clearing it keeps the draft empty while no edit
  // is open.
  draft_.clear();
  isEdited_[row] = true;
  editingIndex_.reset();
  // Runs after the new text is stored, since restyle reads it from edited_.
  restyle(row);
}

void TranscriptChooser::submit() {
  commitEdit();
  if (onCommit) onCommit();
}

void TranscriptChooser::refreshRows() {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    // The open row is left out because its draft is not yet in edited_; commitEdit restyles it
    // with the switches in force by then.
    if (editingIndex_ != static_cast<int>(i)) restyle(i);
  }
}

}  // namespace kestrova
