#pragma once
// The logic of the control group through which the user picks the rewrite preset of a
// transcript-processing configuration and manages their own presets: what the picker,
// the intensity badge, the summary and the buttons show, and the actions behind them.
//
// A value view: it is given a configuration and reports each committed action (choosing,
// saving, updating or deleting a preset) by calling onChange once with a complete edited
// copy. It never stores, persists or validates the value; the host does what it wants with
// it and sets `configuration` again before the next render. The preset in effect is decided
// by the prompt texts: selectedPresetID only names the preset the prompts were last taken
// from, shown as "Modified from ..." while the prompts equal no preset.
//
// Owned by the widget that shows it; main thread only. onChange runs synchronously inside
// the action.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/review/transcript_rewrite_preset_editor.h"
#include "kit/transcript/transcript_rewrite_preset.h"

namespace kestrova {

class TranscriptRewritePresetControls {
 public:
  using Configuration = TranscriptProcessingConfiguration;
  using Callback = std::function<void(const Configuration&)>;

  // Where the group stands: in the dictation settings form (label column beside the
  // picker) or in a rewrite panel's control column (label above the picker).
  enum class Presentation { settingsForm, reviewColumn };

  // The picker's value while the prompts equal no preset; never written to a configuration.
  static constexpr std::string_view kModifiedTag = "rewrite.modified";
  // New user presets get this prefix and a lower-case random UUID.
  static constexpr std::string_view kUserIDPrefix = "rewrite.user.";

  static constexpr std::string_view kPickerLabel = "Rewrite preset";
  static constexpr std::string_view kSaveButton = "Save current as preset\u2026";
  static constexpr std::string_view kDeleteButton = "Delete\u2026";
  static constexpr std::string_view kTransformHeavyNote =
      "Transform-heavy preset: a 4B-or-larger evaluator is recommended for reliable structure and voice.";
  static constexpr std::string_view kCustomSummary =
      "Custom prompt text. Select a preset to replace both prompt fields, or save this combination.";
  static constexpr std::string_view kCustomTitle = "Custom / unsaved";
  static constexpr std::string_view kDeleteTitle = "Delete this custom rewrite preset?";
  static constexpr std::string_view kDeleteMessage =
      "The current prompt text will remain in the editor, but the saved preset will be removed.";
  static constexpr std::string_view kCancelButton = "Cancel";

  struct PickerEntry {
    std::string title;  // "<name> · <intensity>"
    std::string tag;    // the preset's id
    bool operator==(const PickerEntry&) const = default;
  };
  struct PickerSection {
    std::string title;  // the category's display name
    std::vector<PickerEntry> entries;
    bool operator==(const PickerSection&) const = default;
  };

  // Everything the group shows for one configuration, derived afresh on each render.
  struct Rendering {
    // The first preset (built-ins first) whose two prompts equal the configuration's.
    std::optional<TranscriptRewritePreset> matched;
    // The matched preset, else the preset selectedPresetID names; none when it names none.
    std::optional<TranscriptRewritePreset> contextual;
    // contextual when it is a user preset: the one Update and Delete act on.
    std::optional<TranscriptRewritePreset> target;
    std::string summary;
    // The picker's first entry, tagged kModifiedTag; only while no preset matches.
    std::optional<std::string> modifiedTitle;
    // The picker's current tag: the matched id, else kModifiedTag.
    std::string selection;
    // One section per category that has presets, in category order; user presets last.
    std::vector<PickerSection> sections;
    // The badge of contextual's intensity: its annotation and its accessible name.
    std::optional<std::string> badge;
    std::string badgeAccessibleName;
    // contextual is transformative.
    bool showsTransformHeavyNote = false;
    // "Update “NAME”…" when there is a target; Delete is shown exactly then too.
    std::optional<std::string> updateButton;
    // "Delete “NAME”" for the confirmation's destructive button, when there is a target.
    std::optional<std::string> deleteConfirmButton;
  };

  TranscriptRewritePresetControls(Configuration configuration, Callback onChange);

  Configuration configuration;
  Callback onChange;

  // View state, kept while the group is on screen.
  std::optional<std::string> editingPresetID;  // the user preset the editor updates; none: a new one
  bool showingPresetEditor = false;
  bool confirmingDelete = false;

  Rendering render() const;
  static Rendering render(const Configuration& configuration);

  // Choosing a picker entry: kModifiedTag or an id no preset has does nothing; otherwise
  // one onChange with both prompts and selectedPresetID taken from that preset.
  void choose(std::string_view tag);

  // "Save current as preset…": the editor opens to save a new preset.
  void beginSave();
  // "Update “NAME”…": the editor opens to update the target; nothing without a target.
  void beginUpdate();
  // "Delete…": the confirmation opens; nothing without a target.
  void beginDelete();
  // The editor or the confirmation closed (by either button).
  void editorClosed() { showingPresetEditor = false; }
  void deleteConfirmationClosed() { confirmingDelete = false; }

  // The editor as it opens now: the preset being updated (if editingPresetID still names
  // one), its name and summary (else empty), the intensity of that preset, else of
  // contextual, else balanced, the lower-cased stored names of the other user presets, and
  // onSave bound to savePreset of this group (which must outlive the editor).
  TranscriptRewritePresetEditor editor();

  // Stores the current prompts as a user preset named `name` under editingPresetID, or
  // under a new id when that is unset: any preset with that id is removed, the new one
  // appended (custom, not built-in, prompts untrimmed), the list normalized and the id
  // selected. One onChange; the prompts stay.
  void savePreset(const std::string& name, const std::string& summary, TranscriptRewriteIntensity intensity);
  // Removes every user preset with this id (no normalizing) and clears selectedPresetID
  // when it was that id. One onChange; the prompts stay.
  void deletePreset(std::string_view id);
  // The confirmation's destructive action: deletes the target of this moment, if any.
  void confirmDelete();
};

}  // namespace kestrova
