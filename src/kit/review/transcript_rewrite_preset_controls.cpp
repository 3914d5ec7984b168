/*
 * Works out which preset the current prompts belong to and turns each user action into an edited
 * copy of the configuration. render() is the base for the rest: updating, deleting and opening the
 * editor take their preset from a fresh rendering instead of a stored one. Saving goes through
 * three steps, where beginSave() or beginUpdate() fixes the id, editor() prepares the form and its
 * callback reaches savePreset(). The host must put the edited copy back into the configuration,
 * since the actions leave it unchanged.
 */
#include "kit/review/transcript_rewrite_preset_controls.h"

#include <algorithm>
#include <utility>

#include "kit/support/text.h"
#include "kit/support/uuid.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {

using Controls = TranscriptRewritePresetControls;
using Library = TranscriptRewritePresetLibrary;

namespace {

std::string curlyQuoted(std::string_view name) { return "\u201C" + std::string(name) + "\u201D"; }

}  // namespace

Controls::TranscriptRewritePresetControls(Configuration configuration, Callback onChange)
    : configuration(std::move(configuration)), onChange(std::move(onChange)) {}

Controls::Rendering Controls::render() const { return render(configuration); }

Controls::Rendering Controls::render(const Configuration& configuration) {
  const auto& users = configuration.userPromptPresets;
  const std::vector<TranscriptRewritePreset> all = Library::all(users);
  Rendering r;
  // The prompt texts outrank the stored id. If selectedPresetID names preset A but both prompts
  // equal those of B, then B is matched, contextual and selected in the picker.
  r.matched = Library::match(configuration.systemPrompt, configuration.userPromptTemplate, users);
  if (r.matched) {
    r.contextual = r.matched;
  } else if (configuration.selectedPresetID) {
    // The id may name a preset that no longer exists. contextual then stays empty and the texts
    // below fall back to the custom wording.
    r.contextual = Library::entry(*configuration.selectedPresetID, users);
  }
  // Built-in presets never become the target, which keeps Update and Delete away from them.
  if (r.contextual && !r.contextual->builtin) r.target = r.contextual;

  if (r.matched) {
    r.summary = r.matched->summary;
    r.selection = r.matched->id;
  } else {
    r.summary = r.contextual ? "Modified from " + curlyQuoted(r.contextual->name) +
                                   ". Save it as a new preset or restore the preset from the menu."
                             : std::string(kCustomSummary);
    r.modifiedTitle = r.contextual ? "Modified from " + r.contextual->name : std::string(kCustomTitle);
    r.selection = kModifiedTag;
  }

  // The outer loop fixes the order of the sections, and the inner one keeps the library's order
  // within each. Categories without presets get no section.
  for (const TranscriptRewritePresetCategory category : kAllTranscriptRewritePresetCategories) {
    PickerSection section{std::string(displayName(category)), {}};
    for (const TranscriptRewritePreset& preset : all) {
      if (preset.category != category) continue;
      section.entries.push_back({preset.name + " \u00B7 " + std::string(displayName(preset.intensity)), preset.id});
    }
    if (!section.entries.empty()) r.sections.push_back(std::move(section));
  }

  if (r.contextual) {
    r.badge = annotation(r.contextual->intensity);
    r.badgeAccessibleName = "Rewrite intensity: " + std::string(displayName(r.contextual->intensity));
    r.showsTransformHeavyNote = r.contextual->intensity == TranscriptRewriteIntensity::transformative;
  }
  if (r.target) {
    r.updateButton = "Update " + curlyQuoted(r.target->name) + "\u2026";
    r.deleteConfirmButton = "Delete " + curlyQuoted(r.target->name);
  }
  return r;
}

void Controls::choose(std::string_view tag) {
  if (tag == kModifiedTag) return;
  const auto preset = Library::entry(tag, configuration.userPromptPresets);
  if (!preset) return;
  // Both prompts and the id change in one copy, so the host never receives the prompts of one
  // preset with the id of another.
  Configuration copy = configuration;
  copy.systemPrompt = preset->systemPrompt;
  copy.userPromptTemplate = preset->userPromptTemplate;
  copy.selectedPresetID = preset->id;
  if (onChange) onChange(copy);
}

void Controls::beginSave() {
  // Closing the editor does not clear this id. Left over from an earlier update, it would make
  // savePreset() replace that preset instead of adding one.
  editingPresetID.reset();
  showingPresetEditor = true;
}

void Controls::beginUpdate() {
  const auto target = render().target;
  if (!target) return;
  // The id is fixed when the editor opens, so the save goes to this preset even if another one has
  // become the target by then.
  editingPresetID = target->id;
  showingPresetEditor = true;
}

void Controls::beginDelete() {
  // No id is stored here, unlike in beginUpdate(); confirmDelete() looks up the target again.
  if (render().target) confirmingDelete = true;
}

TranscriptRewritePresetEditor Controls::editor() {
  TranscriptRewritePresetEditor e;
  const auto& users = configuration.userPromptPresets;
  if (editingPresetID) e.editing = Library::entry(*editingPresetID, users);
  if (e.editing) {
    e.name = e.editing->name;
    e.summary = e.editing->summary;
    e.intensity = e.editing->intensity;
  } else if (const auto contextual = render().contextual) {
    e.intensity = contextual->intensity;
  }
  for (const TranscriptRewritePreset& preset : users) {
    // The preset being updated is left out, so keeping its own name does not count as a duplicate.
    if (e.editing && preset.id == e.editing->id) continue;
    e.existingNames.insert(lowercased(preset.name));
  }
  e.onSave = [this](const std::string& name, const std::string& summary, TranscriptRewriteIntensity intensity) {
    savePreset(name, summary, intensity);
  };
  return e;
}

void Controls::savePreset(const std::string& name, const std::string& summary, TranscriptRewriteIntensity intensity) {
  // A new id looks like "rewrite.user." followed by a lower-case UUID. An update reuses its id, so
  // a selectedPresetID that refers to it stays valid.
  const std::string id =
      editingPresetID ? *editingPresetID : std::string(kUserIDPrefix) + lowercased(UUID::random().uuidString());
  Configuration copy = configuration;
  // Removing the old entry before appending keeps the id unique in the list. An updated preset is
  // therefore appended at the end, not put back in its former place, before the list is
  // normalized.
  std::erase_if(copy.userPromptPresets, [&](const TranscriptRewritePreset& p) { return p.id == id; });
  // The prompts come from the current configuration, as the editor supplies just the name, summary
  // and intensity.
  copy.userPromptPresets.push_back({id, name, summary, TranscriptRewritePresetCategory::custom, intensity,
                                    configuration.systemPrompt, configuration.userPromptTemplate, false});
  copy.userPromptPresets = Library::normalizedUserPresets(copy.userPromptPresets);
  copy.selectedPresetID = id;
  if (onChange) onChange(copy);
}

void Controls::deletePreset(std::string_view id) {
  Configuration copy = configuration;
  std::erase_if(copy.userPromptPresets, [&](const TranscriptRewritePreset& p) { return p.id == id; });
  // A selection that names another preset is kept.
  if (copy.selectedPresetID == id) copy.selectedPresetID.reset();
  if (onChange) onChange(copy);
}

void Controls::confirmDelete() {
  // The flag is cleared before onChange can run, so a host that redraws inside the callback finds
  // the confirmation closed. It also closes when there is no target left.
  confirmingDelete = false;
  // The local target owns the id string, so the view passed on stays valid throughout the
  // deletion, even if the host replaces the configuration inside onChange.
  if (const auto target = render().target) deletePreset(target->id);
}

}  // namespace kestrova
