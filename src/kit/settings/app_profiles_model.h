#pragma once
// The per-application dictation profiles as the settings window edits them, without a
// toolkit: the summary row of the Dictation pane, the manager's list with its selection
// rules and list operations, and the form of one profile with its bindings.
//
// Nothing here keeps a copy of the profiles: every read takes them from the settings
// model's configuration and every change is one mutation through its funnel, which finds
// the profile again by id in the configuration it edits (the first with that id).
//
// Main thread only, like the settings model they hold by reference and must not outlive.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"

namespace kestrova {

namespace app_profiles {
inline constexpr std::string_view kRowLabel = "Configured profiles";
inline constexpr std::string_view kNewProfileName = "New app profile";
inline constexpr std::string_view kNoAppMatch = "No app match";
inline constexpr std::string_view kDisabled = "Disabled";
inline constexpr std::string_view kTitle = "App profiles";
inline constexpr std::string_view kSheetCaption = "Profiles are evaluated from top to bottom when recording begins.";
inline constexpr std::string_view kRemovalMessage =
    "This removes only the app-specific overrides. Global Dictation settings are unchanged.";
inline constexpr std::string_view kUnnamedRemoval = "this app profile";
inline constexpr std::string_view kMatchWarning =
    "Add an application class or application name so this profile can match.";
inline constexpr std::string_view kInheritSetting = "Inherit global setting";
inline constexpr std::string_view kInheritPrompts = "Inherit global prompts";
inline constexpr std::string_view kInheritModel = "Inherit global model";
}  // namespace app_profiles

// "None", or "<total> total, <enabled> enabled".
std::string appProfilesSummary(const std::vector<DictationAppProfile>& profiles);
// "Add profile…" for an empty list, else "Manage profiles…".
std::string_view appProfilesButtonTitle(const std::vector<DictationAppProfile>& profiles);
// A row's second line: the bundle identifier as stored when it is not blank, else the
// application name as stored when that is not blank, else "No app match".
std::string appProfileMatchLine(const DictationAppProfile& profile);
// A new profile: fresh id, "New app profile", enabled, an empty (present) bundle
// identifier, no application name, no overrides.
DictationAppProfile newAppProfile();

// The manager's state and list operations. Its selection and pending removal are view
// state of one opening of the sheet; `onSelectionChanged` tells the view after every
// change of the selection, whatever caused it.
class DictationAppProfilesManagerModel {
 public:
  explicit DictationAppProfilesManagerModel(SettingsModel& settings);

  const std::vector<DictationAppProfile>& profiles() const;
  const std::optional<UUID>& selectedID() const { return selectedID_; }
  void setSelectedID(std::optional<UUID> id);
  // The first profile with the selected id; none when nothing or a vanished id is selected.
  std::optional<DictationAppProfile> selectedProfile() const;

  // The sheet opened: nothing pending, the first profile selected.
  void appear();
  // Keeps a selection that names a profile, else selects the first, else none. Runs on
  // its own after every change of the list's ids or their order.
  void selectFirstProfileIfNeeded();

  // Appends a new profile and selects it.
  void addProfile();
  // Removes every profile with the id and selects the one that took the first one's
  // place (or the new last).
  void remove(const UUID& id);
  // Swaps the selected profile with the one `offset` places away when that place exists;
  // the selection follows it.
  void moveSelected(int offset);
  bool canMoveSelected(int offset) const;

  // The removal confirmation: set by "Remove" from the selection, cleared by either
  // answer.
  const std::optional<UUID>& pendingRemovalID() const { return pendingRemovalID_; }
  void requestRemoval();
  void confirmRemoval();
  void cancelRemoval();
  // The pending profile's name as stored, else "this app profile".
  std::string pendingRemovalName() const;
  // "Remove <name>?"
  std::string removalTitle() const;

  std::function<void()> onSelectionChanged;

 private:
  void idsMayHaveChanged();
  std::vector<UUID> ids() const;

  SettingsModel& settings_;
  std::optional<UUID> selectedID_;
  std::optional<UUID> pendingRemovalID_;
  std::vector<UUID> lastIDs_;
  SettingsModel::Observation observation_;
};

// One entry of a picker over an optional setting: its title and the value it stores;
// none makes the field absent.
template <class T>
struct PickerEntry {
  std::string title;
  std::optional<T> value;
};

// The entry showing a stored value: the first whose value equals it; none when the
// lists no longer offer it (the stored value stays).
template <class T>
std::optional<std::size_t> pickerSelection(const std::vector<PickerEntry<T>>& entries, const std::optional<T>& value) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value == value) return i;
  }
  return std::nullopt;
}

// The form of one profile, built for the profile value selected when it was made; every
// read finds the profile by id in the current configuration and falls back to that
// value when it has vanished; every write to a vanished profile changes nothing.
class AppProfileFormModel {
 public:
  AppProfileFormModel(SettingsModel& settings, DictationAppProfile profile);

  const UUID& id() const { return profile_.id; }
  // The profile as the configuration holds it now, else the value the form was built from.
  DictationAppProfile current() const;

  // A field of the profile: a data member pointer or a function from a profile to the
  // field's reference. Stores every value as given.
  template <class Path>
  auto binding(Path path) {
    using T = std::remove_cvref_t<std::invoke_result_t<Path, DictationAppProfile&>>;
    const T fallback = std::invoke(path, profile_);
    return Binding<T>{[this, path, fallback] {
                        const DictationAppProfile* found = find(settings_.config());
                        if (!found) return fallback;
                        DictationAppProfile profile = *found;
                        return T(std::invoke(path, profile));
                      },
                      [this, path](const T& value) {
                        edit([path, value](DictationAppProfile& p) { std::invoke(path, p) = value; });
                      }};
  }
  // An optional text as a text field: absent reads as empty; a typed text that is blank
  // after trimming stores absent, any other as typed, its spaces kept.
  Binding<std::string> optionalText(std::function<std::optional<std::string>&(DictationAppProfile&)> path);
  // The name: stored as typed, except that an edit leaving it blank is not written (the
  // validation would drop the whole profile); the stored name stays the last non-blank.
  Binding<std::string> name();
  // On while the profile has its own vocabulary; turning on copies the global
  // vocabulary of the configuration being edited, turning off discards the profile's.
  Binding<bool> ownVocabulary();
  // The vocabulary editor's binding: the profile's vocabulary, else the global one.
  Binding<TranscriptTransformConfiguration> vocabulary();

  bool showsMatchWarning() const;
  // "On-device model" is disabled under a "Local API" or "Remote API" rewrite backend.
  bool modelPickerEnabled() const;

  static std::vector<PickerEntry<SpeechToTextConfiguration::Backend>> engineEntries();
  static std::vector<PickerEntry<bool>> onOffEntries();
  static std::vector<PickerEntry<SpeechToTextConfiguration::InjectStrategy>> injectEntries();
  static std::vector<PickerEntry<TranscriptProcessingConfiguration::Backend>> rewriteBackendEntries();
  static std::vector<PickerEntry<std::string>> presetEntries(const Configuration& configuration);
  static std::vector<PickerEntry<std::string>> modelEntries(const Configuration& configuration);

 private:
  const DictationAppProfile* find(const Configuration& configuration) const;
  void edit(std::function<void(DictationAppProfile&)> change);

  SettingsModel& settings_;
  DictationAppProfile profile_;
};

}  // namespace kestrova
