/*
 * Backs the list of per-application profiles, the removal prompt and the form that edits one
 * profile. Reads go to the settings model's current configuration, and writes are closures passed
 * to its `update`, which look the profile up again by id, because positions can shift between
 * reading and writing. The manager also observes the configuration: when the sequence of ids
 * differs from the one it last saw, it repairs its selection. The form keeps the profile it was
 * built with for its id and as a fallback once that id is gone.
 */
#include "kit/settings/app_profiles_model.h"

#include <algorithm>

#include "kit/models/text_model_catalog.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {

namespace {

// Absent, empty and whitespace-only values all count as no text; a new profile relies on this,
// since its bundle identifier is present but empty.
bool hasText(const std::optional<std::string>& value) { return value && !trimWhitespace(*value).empty(); }

std::optional<std::size_t> indexOf(const std::vector<DictationAppProfile>& profiles, const UUID& id) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i].id == id) return i;
  }
  return std::nullopt;
}

// The pointer leads into the configuration's own vector, so use it only inside the mutation that
// looked it up and before the list grows, shrinks or is reordered.
DictationAppProfile* findIn(Configuration& configuration, const UUID& id) {
  auto& profiles = configuration.speechToText.appProfiles;
  const auto found = indexOf(profiles, id);
  return found ? &profiles[*found] : nullptr;
}

}  // namespace

std::string appProfilesSummary(const std::vector<DictationAppProfile>& profiles) {
  if (profiles.empty()) return "None";
  const auto enabled = std::count_if(profiles.begin(), profiles.end(), [](const auto& p) { return p.enabled; });
  return std::to_string(profiles.size()) + " total, " + std::to_string(enabled) + " enabled";
}

std::string_view appProfilesButtonTitle(const std::vector<DictationAppProfile>& profiles) {
  return profiles.empty() ? "Add profile\u2026" : "Manage profiles\u2026";
}

std::string appProfileMatchLine(const DictationAppProfile& profile) {
  if (hasText(profile.match.bundleIdentifier)) return *profile.match.bundleIdentifier;
  if (hasText(profile.match.applicationName)) return *profile.match.applicationName;
  return std::string(app_profiles::kNoAppMatch);
}

DictationAppProfile newAppProfile() {
  DictationAppProfile profile;
  profile.id = UUID::random();
  profile.name = std::string(app_profiles::kNewProfileName);
  profile.enabled = true;
  // The empty string is blank to `hasText`, so a fresh profile reads "No app match" and shows the
  // match warning until one of the two fields is filled.
  profile.match.bundleIdentifier = std::string();
  return profile;
}

// ---- The manager ----

DictationAppProfilesManagerModel::DictationAppProfilesManagerModel(SettingsModel& settings)
    : settings_(settings), lastIDs_(ids()) {
  // The callback holds a bare `this`, so it is valid only while this object lives. `lastIDs_` is
  // already filled by then, so a first change that leaves the ids alone does nothing.
  observation_ = settings_.observe(SettingsProperty::config, [this] { idsMayHaveChanged(); });
}

const std::vector<DictationAppProfile>& DictationAppProfilesManagerModel::profiles() const {
  return settings_.config().speechToText.appProfiles;
}

std::vector<UUID> DictationAppProfilesManagerModel::ids() const {
  std::vector<UUID> out;
  for (const auto& profile : profiles()) out.push_back(profile.id);
  return out;
}

// Compares ids in order, so adding, removing or swapping profiles gets through, while an edit to a
// name or an override stops at the comparison. The new ids are stored before the selection is
// touched, so a configuration change made from `onSelectionChanged` is compared with the current
// list.
void DictationAppProfilesManagerModel::idsMayHaveChanged() {
  std::vector<UUID> now = ids();
  if (now == lastIDs_) return;
  lastIDs_ = std::move(now);
  selectFirstProfileIfNeeded();
}

// Does not check that the id exists; `selectedProfile` copes with one that names nothing. The
// field is set before the callback runs, so the view reads the new selection, and choosing the
// same id again stays silent.
void DictationAppProfilesManagerModel::setSelectedID(std::optional<UUID> id) {
  if (id == selectedID_) return;
  selectedID_ = id;
  if (onSelectionChanged) onSelectionChanged();
}

std::optional<DictationAppProfile> DictationAppProfilesManagerModel::selectedProfile() const {
  if (!selectedID_) return std::nullopt;
  const auto found = indexOf(profiles(), *selectedID_);
  if (!found) return std::nullopt;
  return profiles()[*found];
}

void DictationAppProfilesManagerModel::appear() {
  pendingRemovalID_.reset();
  lastIDs_ = ids();
  // Cleared directly, not through `setSelectedID`, so the view isn't told of a passing empty
  // selection.
  selectedID_.reset();
  selectFirstProfileIfNeeded();
  // With an empty list the selection goes from none to none and `setSelectedID` stays silent, so
  // the view is told here instead.
  if (!selectedID_ && onSelectionChanged) onSelectionChanged();
}

void DictationAppProfilesManagerModel::selectFirstProfileIfNeeded() {
  if (selectedID_ && indexOf(profiles(), *selectedID_)) return;
  setSelectedID(profiles().empty() ? std::nullopt : std::optional<UUID>(profiles().front().id));
}

void DictationAppProfilesManagerModel::addProfile() {
  const DictationAppProfile profile = newAppProfile();
  settings_.update([profile](Configuration& c) { c.speechToText.appProfiles.push_back(profile); });
  // Selects by the id made before the update. This must come after the append, so that the view
  // finds the profile when the callback runs.
  setSelectedID(profile.id);
}

void DictationAppProfilesManagerModel::remove(const UUID& id) {
  // The position has to be read before the erase, since afterwards the id is gone.
  const std::size_t index = indexOf(profiles(), id).value_or(0);
  // The id is captured by value because the caller's reference may point into the very list that
  // `erase_if` shifts.
  settings_.update([id](Configuration& c) {
    std::erase_if(c.speechToText.appProfiles, [&id](const DictationAppProfile& p) { return p.id == id; });
  });
  const auto& after = profiles();
  // With A, B, C, removing B (index 1) selects C, now at index 1; removing C (index 2) is capped
  // to 1 and selects B. The empty case is tested first because `size() - 1` would wrap around at
  // zero.
  setSelectedID(after.empty() ? std::nullopt : std::optional<UUID>(after[std::min(index, after.size() - 1)].id));
}

void DictationAppProfilesManagerModel::moveSelected(int offset) {
  if (!selectedID_) return;
  settings_.update([id = *selectedID_, offset](Configuration& c) {
    auto& list = c.speechToText.appProfiles;
    const auto found = indexOf(list, id);
    if (!found) return;
    // Signed arithmetic lets index 0 with offset -1 give -1, which the range test refuses; an
    // unsigned index would wrap to a huge number. The two profiles trade places and those between
    // them stay put.
    const auto target = static_cast<long long>(*found) + offset;
    if (target < 0 || target >= static_cast<long long>(list.size())) return;
    std::swap(list[*found], list[static_cast<std::size_t>(target)]);
  });
}

// Applies the same bounds as `moveSelected`, so keep the two in step: a move is offered exactly
// where the swap would take place.
bool DictationAppProfilesManagerModel::canMoveSelected(int offset) const {
  if (!selectedID_) return false;
  const auto found = indexOf(profiles(), *selectedID_);
  if (!found) return false;
  const auto target = static_cast<long long>(*found) + offset;
  return target >= 0 && target < static_cast<long long>(profiles().size());
}

// Copies the selected id, so a later change of selection does not alter which profile the
// confirmation removes. With nothing selected, nothing is pending.
void DictationAppProfilesManagerModel::requestRemoval() { pendingRemovalID_ = selectedID_; }

void DictationAppProfilesManagerModel::confirmRemoval() {
  // Works on a copy, because `remove` can run `onSelectionChanged`, and a callback that cancels
  // the removal would otherwise clear the id while `remove` still refers to it.
  const auto id = pendingRemovalID_;
  if (id) remove(*id);
  pendingRemovalID_.reset();
}

void DictationAppProfilesManagerModel::cancelRemoval() { pendingRemovalID_.reset(); }

std::string DictationAppProfilesManagerModel::pendingRemovalName() const {
  if (pendingRemovalID_) {
    if (const auto found = indexOf(profiles(), *pendingRemovalID_)) return profiles()[*found].name;
  }
  return std::string(app_profiles::kUnnamedRemoval);
}

std::string DictationAppProfilesManagerModel::removalTitle() const { return "Remove " + pendingRemovalName() + "?"; }

// ---- The form ----

AppProfileFormModel::AppProfileFormModel(SettingsModel& settings, DictationAppProfile profile)
    : settings_(settings), profile_(std::move(profile)) {}

const DictationAppProfile* AppProfileFormModel::find(const Configuration& configuration) const {
  const auto& profiles = configuration.speechToText.appProfiles;
  const auto found = indexOf(profiles, profile_.id);
  return found ? &profiles[*found] : nullptr;
}

DictationAppProfile AppProfileFormModel::current() const {
  const DictationAppProfile* found = find(settings_.config());
  return found ? *found : profile_;
}

// Captures the id and not a pointer, so the lookup happens in the configuration being edited; when
// the profile has vanished, `change` is not called.
void AppProfileFormModel::edit(std::function<void(DictationAppProfile&)> change) {
  settings_.update([id = profile_.id, change = std::move(change)](Configuration& c) {
    if (DictationAppProfile* profile = findIn(c, id)) change(*profile);
  });
}

Binding<std::string> AppProfileFormModel::optionalText(
    std::function<std::optional<std::string>&(DictationAppProfile&)> path) {
  // Taken once, from the value the form was built with, and shown only if the profile later
  // disappears.
  const std::string fallback = path(profile_).value_or("");
  return {[this, path, fallback] {
            const DictationAppProfile* found = find(settings_.config());
            if (!found) return fallback;
            // `path` needs a mutable profile while the configuration is read-only here, so it is
            // applied to a copy.
            DictationAppProfile profile = *found;
            return path(profile).value_or("");
          },
          [this, path](const std::string& typed) {
            std::optional<std::string> value;
            if (!trimWhitespace(typed).empty()) value = typed;
            edit([path, value](DictationAppProfile& p) { path(p) = value; });
          }};
}

// Wraps the plain name binding and filters only its setter. After a blank edit the getter still
// returns the stored name, so the field's text and the setting can differ for a while.
Binding<std::string> AppProfileFormModel::name() {
  Binding<std::string> plain = binding(&DictationAppProfile::name);
  return {plain.get, [set = plain.set](const std::string& typed) {
            if (!trimWhitespace(typed).empty()) set(typed);
          }};
}

Binding<bool> AppProfileFormModel::ownVocabulary() {
  return {[this] { return current().overrides.transforms.has_value(); },
          [this](const bool& on) {
            // Uses `update` directly because `edit` hands over only the profile, and turning this
            // on also needs the global transforms from the same configuration.
            settings_.update([id = profile_.id, on](Configuration& c) {
              DictationAppProfile* profile = findIn(c, id);
              if (!profile) return;
              if (on) {
                profile->overrides.transforms = c.speechToText.transforms;
              } else {
                profile->overrides.transforms.reset();
              }
            });
          }};
}

Binding<TranscriptTransformConfiguration> AppProfileFormModel::vocabulary() {
  return {[this] {
            const Configuration& c = settings_.config();
            const DictationAppProfile* profile = find(c);
            // A vanished profile falls through to the global vocabulary, unlike the other
            // bindings, which fall back to the form's original value.
            if (profile && profile->overrides.transforms) return *profile->overrides.transforms;
            return c.speechToText.transforms;
          },
          [this](const TranscriptTransformConfiguration& value) {
            // Writing creates the override if there was none, so editing the inherited vocabulary
            // also turns `ownVocabulary` on.
            edit([value](DictationAppProfile& p) { p.overrides.transforms = value; });
          }};
}

bool AppProfileFormModel::showsMatchWarning() const {
  const DictationAppProfile profile = current();
  return !hasText(profile.match.bundleIdentifier) && !hasText(profile.match.applicationName);
}

// Looks only at the profile's own override: with an inherited backend the picker stays enabled,
// whatever the global backend is.
bool AppProfileFormModel::modelPickerEnabled() const {
  const auto backend = current().overrides.rewriteBackend;
  return !backend || *backend == TranscriptProcessingConfiguration::Backend::mlx;
}

// The leading entry has no value, so `pickerSelection` maps an absent override to index 0, as in
// the other entry lists.
std::vector<PickerEntry<SpeechToTextConfiguration::Backend>> AppProfileFormModel::engineEntries() {
  std::vector<PickerEntry<SpeechToTextConfiguration::Backend>> out{{std::string(app_profiles::kInheritSetting), {}}};
  for (const auto backend : SpeechToTextConfiguration::allBackends) {
    out.push_back({std::string(displayName(backend)), backend});
  }
  return out;
}

// Three states: "Off" stores false and overrides the global setting, while the first entry stores
// nothing.
std::vector<PickerEntry<bool>> AppProfileFormModel::onOffEntries() {
  return {{std::string(app_profiles::kInheritSetting), {}}, {"On", true}, {"Off", false}};
}

std::vector<PickerEntry<SpeechToTextConfiguration::InjectStrategy>> AppProfileFormModel::injectEntries() {
  std::vector<PickerEntry<SpeechToTextConfiguration::InjectStrategy>> out{
      {std::string(app_profiles::kInheritSetting), {}}};
  for (const auto strategy : SpeechToTextConfiguration::allInjectStrategies) {
    out.push_back({std::string(displayName(strategy)), strategy});
  }
  return out;
}

// The titles are written out by hand, so a new backend needs its own entry here to be offered.
std::vector<PickerEntry<TranscriptProcessingConfiguration::Backend>> AppProfileFormModel::rewriteBackendEntries() {
  using Backend = TranscriptProcessingConfiguration::Backend;
  return {{std::string(app_profiles::kInheritSetting), {}},
          {"On-device", Backend::mlx},
          {"Local API", Backend::localAPI},
          {"Remote API", Backend::remoteAPI}};
}

std::vector<PickerEntry<std::string>> AppProfileFormModel::presetEntries(const Configuration& configuration) {
  std::vector<PickerEntry<std::string>> out{{std::string(app_profiles::kInheritPrompts), {}}};
  for (const auto& preset :
       TranscriptRewritePresetLibrary::all(configuration.speechToText.transcriptProcessing.userPromptPresets)) {
    // Stores the id and not the name, so a preset renamed under the same id stays selected.
    out.push_back({preset.name, preset.id});
  }
  return out;
}

std::vector<PickerEntry<std::string>> AppProfileFormModel::modelEntries(const Configuration& configuration) {
  std::vector<PickerEntry<std::string>> out{{std::string(app_profiles::kInheritModel), {}}};
  for (const auto& model : TextModelCatalog::all(configuration.speechToText.transcriptProcessing.customModels)) {
    out.push_back({model.displayName, model.repoID});
  }
  return out;
}

}  // namespace kestrova
