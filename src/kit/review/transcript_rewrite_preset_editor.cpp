/*
 * Validates the edited name and hands the trimmed values over once, trimming afresh on each check
 * so that edits to the public fields count at once.
 */
#include "kit/review/transcript_rewrite_preset_editor.h"

#include "kit/support/text.h"

namespace kestrova {

std::string TranscriptRewritePresetEditor::trimmedName() const { return std::string(trimWhitespace(name)); }

bool TranscriptRewritePresetEditor::duplicateName() const {
  return existingNames.contains(lowercased(trimWhitespace(name)));
}

bool TranscriptRewritePresetEditor::saveAllowed() const {
  return !trimWhitespace(name).empty() && !duplicateName();
}

bool TranscriptRewritePresetEditor::save() {
  if (saved_ || !saveAllowed()) return false;
  // Set before the call, so a save made from inside onSave returns false.
  saved_ = true;
  if (onSave) onSave(trimmedName(), std::string(trimWhitespace(summary)), intensity);
  return true;
}

}  // namespace kestrova
