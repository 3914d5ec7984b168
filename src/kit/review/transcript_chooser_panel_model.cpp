/*
 * Builds the state of one showing from a request and turns the user's choice into a single result.
 * The standing preferences are loaded first and seed the candidate list; after that each setter
 * updates the preference, saves it and passes the value on to the list. An ending, whether it
 * starts from the list's commit callback or from the panel, goes through finish(), which gives up
 * the stored completion. That emptied completion is also what marks the model as finished.
 */
#include "kit/review/transcript_chooser_panel_model.h"

#include <algorithm>
#include <utility>

#include "kit/support/preferences_store.h"

namespace kestrova {

using Panel = TranscriptChooserPanelModel;

namespace {

// Sets one of the chooser's switches and restyles its rows when the value changed.
bool applySwitch(bool& field, bool on, TranscriptChooser& chooser) {
  // An unchanged value stops here, so the rows are not rebuilt for nothing.
  if (field == on) return false;
  field = on;
  chooser.refreshRows();
  return true;
}

}  // namespace

// Members are initialised in the order the class declares them, and chooser_ reads preferences_,
// so preferences_ must stay declared before it.
Panel::TranscriptChooserPanelModel(PreferencesStore& store, Request request, Resolve resolve)
    : store_(store),
      preferences_(TranscriptComparisonPreferences::load(store)),
      missing_(std::move(request.missing)),
      presentationNote_(std::move(request.presentationNote)),
      chooser_(std::move(request.groups), preferences_, request.preferredSelectionIndex,
               std::move(request.initialCandidateTexts), request.editedIndices),
      processingModel_(std::make_unique<TranscriptProcessingConfigurationModel>(
          std::move(request.processingConfiguration), std::move(request.downloadedModels))),
      resolve_(std::move(resolve)) {
  chooser_.onCommit = [this] { finishCurrentSelection(); };
}

std::string Panel::title() const {
  std::string out(kHeading);
  if (presentationNote_) out += " \u2014 UI fixture";
  return out;
}

std::string Panel::subtitle() const {
  std::string out;
  if (presentationNote_) out += *presentationNote_ + "  ";
  std::size_t engines = 0, transcripts = 0;
  for (const auto& group : chooser_.groups()) {
    if (group.kind != TranscriptGroup::Kind::engine) continue;
    ++transcripts;
    // Engines that agreed share one group, so groups with 2 and 1 backends read "3 engines
    // produced 2 different transcripts".
    engines += group.backends.size();
  }
  out += std::to_string(engines) + " engines produced " + std::to_string(transcripts) +
         " different transcripts \u2014 pick one.";
  if (!missing_.empty()) {
    out += "  (";
    for (std::size_t i = 0; i < missing_.size(); ++i) {
      if (i > 0) out += ", ";
      out += displayName(missing_[i]);
    }
    out += " returned nothing.)";
  }
  out += "  Use the pencil to edit a transcript in place before inserting.";
  return out;
}

TranscriptConsensusPresentation::Summary Panel::summary() const {
  return TranscriptConsensusPresentation::summary(chooser_.groups());
}

std::string Panel::phraseLengthLabel() const {
  const int n = preferences_.collapseMaxPhrase;
  return "up to " + std::to_string(n) + " word" + (n == 1 ? "" : "s");
}

double Panel::maximumListHeight(double visibleHeight) {
  // A visible height of 800 gives 460, 400 is raised to 120 and 1000 is cut from 660 to 600.
  return std::min(std::max(visibleHeight - 340, 120.0), 600.0);
}

void Panel::save() { preferences_.save(store_); }

bool Panel::setCollapseRepeatedWords(bool on) {
  preferences_.collapseRepeatedWords = on;
  save();
  return applySwitch(chooser_.collapseRepeats, on, chooser_);
}

bool Panel::setCollapseMaxPhrase(int length) {
  const int n = std::clamp(length, TranscriptComparisonPreferences::minimumCollapseMaxPhrase,
                           TranscriptComparisonPreferences::maximumCollapseMaxPhrase);
  preferences_.collapseMaxPhrase = n;
  save();
  if (chooser_.collapseMaxPhrase == n) return false;
  // The length is handed over even while collapsing is off, so that switching it on later restyles
  // the rows with the current length.
  chooser_.collapseMaxPhrase = n;
  if (!chooser_.collapseRepeats) return false;
  chooser_.refreshRows();
  return true;
}

bool Panel::setRemoveFillerWords(bool on) {
  preferences_.removeFillerWords = on;
  save();
  return applySwitch(chooser_.removeFillers, on, chooser_);
}

bool Panel::setIgnoreSpacingAndDashes(bool on) {
  preferences_.ignoreSpacingAndDashesInDiffs = on;
  save();
  return applySwitch(chooser_.ignoreSpacingAndDashesInDiffs, on, chooser_);
}

bool Panel::setIgnoreNumberFormatting(bool on) {
  preferences_.ignoreNumberFormattingInDiffs = on;
  save();
  return applySwitch(chooser_.ignoreNumberFormattingInDiffs, on, chooser_);
}

void Panel::finishCurrentSelection() {
  // Without this check a late ending would still commit an open edit, although its result could no
  // longer be delivered.
  if (isFinished()) return;
  // Must come before the reads below, so that text still in an open editor reaches the result.
  chooser_.commitEdit();
  const int selected = chooser_.selectedIndex();
  finish(TranscriptChooserResult{chooser_.effective(selected), selected, chooser_.edited(),
                                 chooser_.editedIndices(), processingModel_->configuration()});
}

void Panel::finish(std::optional<TranscriptChooserResult> result) {
  if (!resolve_) return;
  // The completion is taken out before it runs, so isFinished() is already true inside it and a
  // nested ending returns at once. No member is touched after the call.
  Resolve resolve = std::move(resolve_);
  resolve_ = nullptr;
  resolve(std::move(result));
}

}  // namespace kestrova
