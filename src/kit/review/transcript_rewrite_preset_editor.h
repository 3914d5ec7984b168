#pragma once
// The logic of the sheet that names a rewrite preset before it is saved, or renames and
// re-grades the user preset being updated: the three edited values, the name check and the
// one-time hand-back of the trimmed result. It never sees the prompts; its presenter stores
// them with what the editor hands back.
//
// Owned by the dialog that shows it; main thread only.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/transcript/transcript_rewrite_preset.h"

namespace kestrova {

class TranscriptRewritePresetEditor {
 public:
  using OnSave = std::function<void(const std::string& name, const std::string& summary, TranscriptRewriteIntensity)>;

  static constexpr std::string_view kSaveTitle = "Save rewrite preset";
  static constexpr std::string_view kUpdateTitle = "Update rewrite preset";
  static constexpr std::string_view kExplanation =
      "This saves the current system prompt and transcript template together. You can edit either field before "
      "saving.";
  static constexpr std::string_view kNameLabel = "Name";
  static constexpr std::string_view kDescriptionLabel = "Description";
  static constexpr std::string_view kIntensityLabel = "Transformation intensity";
  static constexpr std::string_view kDuplicateNameWarning = "A custom preset already uses this name.";
  static constexpr std::string_view kCancelLabel = "Cancel";
  static constexpr std::string_view kSaveLabel = "Save preset";
  static constexpr std::string_view kUpdateLabel = "Update preset";

  // The edited values start at the presenter's; `existingNames` holds the lower-cased names
  // of the other user presets.
  std::string name;
  std::string summary;
  TranscriptRewriteIntensity intensity = TranscriptRewriteIntensity::balanced;
  std::optional<TranscriptRewritePreset> editing;  // the user preset being updated
  std::set<std::string, std::less<>> existingNames;
  OnSave onSave;

  // The name without white space at either end.
  std::string trimmedName() const;
  // The trimmed name, lower-cased, is among existingNames.
  bool duplicateName() const;
  // A non-empty trimmed name that is not a duplicate.
  bool saveAllowed() const;

  std::string_view title() const { return editing ? kUpdateTitle : kSaveTitle; }
  std::string_view confirmLabel() const { return editing ? kUpdateLabel : kSaveLabel; }

  // The confirm action: while saving is allowed and nothing was saved yet, hands the
  // trimmed name, the trimmed description and the intensity to onSave and returns true;
  // otherwise does nothing and returns false. So onSave runs at most once per editor.
  bool save();
  bool saved() const { return saved_; }

 private:
  bool saved_ = false;
};

}  // namespace kestrova
