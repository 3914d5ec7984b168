/*
 * Holds the state behind the settings, tells observers what changed, and passes edits outward
 * instead of applying them. A write through a binding or a denylist call becomes a mutation for
 * onUpdate; the stored configuration follows only when setConfig brings the result back, and that
 * publishes. Practice state is different: beginPractice and finishPractice change it here
 * directly.
 */
#include "kit/settings/settings_model.h"

#include <algorithm>
#include <chrono>

#include "kit/support/text.h"

namespace kestrova {

// The registered set starts as all of kAllFeatureIDs, so a first setRegistered with that same set
// publishes nothing.
SettingsModel::SettingsModel(Configuration config)
    : config_(std::move(config)),
      registered_(kAllFeatureIDs.begin(), kAllFeatureIDs.end()) {
  diagnostics_ = BluetoothAudioDelayDiagnostics::unavailable();
}

bool SettingsModel::isGranted(Permission permission) const {
  const auto found = granted_.find(permission);
  return found != granted_.end() && found->second;
}

void SettingsModel::setConfig(const Configuration& config) {
  if (config == config_) return;
  // The value is stored before publishing, so an observer that reads the model back sees the new
  // one.
  config_ = config;
  publish(SettingsProperty::config);
}

void SettingsModel::setStartsAtLogin(bool on) {
  if (on == startsAtLogin_) return;
  startsAtLogin_ = on;
  publish(SettingsProperty::startsAtLogin);
}

void SettingsModel::setMissing(std::map<FeatureID, std::set<Permission>> missing) {
  if (missing == missing_) return;
  missing_ = std::move(missing);
  publish(SettingsProperty::missing);
}

void SettingsModel::setGranted(std::map<Permission, bool> granted) {
  if (granted == granted_) return;
  granted_ = std::move(granted);
  publish(SettingsProperty::granted);
}

void SettingsModel::setBluetoothAudioDelayDiagnostics(BluetoothAudioDelayDiagnostics diagnostics) {
  diagnostics_ = std::move(diagnostics);
  publish(SettingsProperty::bluetoothAudioDelayDiagnostics);
}

void SettingsModel::setRegistered(std::set<FeatureID> registered) {
  if (registered == registered_) return;
  registered_ = std::move(registered);
  publish(SettingsProperty::registered);
}

void SettingsModel::setTakenHotkeys(std::vector<HotKey> hotkeys) {
  if (hotkeys == takenHotkeys_) return;
  takenHotkeys_ = std::move(hotkeys);
  publish(SettingsProperty::takenHotkeys);
}

SettingsModel::Observation SettingsModel::observe(SettingsProperty property, std::function<void()> changed) {
  return observers_.observe(property, std::move(changed));
}

void SettingsModel::publish(SettingsProperty property) { observers_.notify(property); }

void SettingsModel::update(const Mutation& mutation) {
  if (onUpdate) onUpdate(mutation);
}

Binding<ModSide> SettingsModel::modifierSide(std::function<Modifier&(Configuration&)> modifiers, Modifier kind) {
  return {[this, modifiers, kind] { return sideState(modifiers(config_), kind); },
          [this, modifiers, kind](const ModSide& side) {
            // The new side is worked out inside the mutation, from the field of the configuration
            // it is given and not from a value read earlier, so modifiers of other kinds changed
            // in between are kept.
            update([modifiers, kind, side](Configuration& c) {
              Modifier& field = modifiers(c);
              field = applying(side, kind, field);
            });
          }};
}

void SettingsModel::beginPractice(const UUID& owner) {
  // A second begin takes over a running practice without publishing, since practiceActive stays
  // true. If A begins and then B, a finish from A is ignored and one from B ends it.
  practiceID_ = owner;
  if (practiceActive_) return;
  practiceActive_ = true;
  publish(SettingsProperty::practiceActive);
}

void SettingsModel::finishPractice(const std::optional<UUID>& owner) {
  if (!practiceActive_) return;
  if (owner && (!practiceID_ || *owner != *practiceID_)) return;
  // The callback runs while the practice still counts as active and owned; observers are told only
  // once both fields are cleared.
  if (onCancelPractice) onCancelPractice();
  practiceActive_ = false;
  practiceID_.reset();
  publish(SettingsProperty::practiceActive);
}

void SettingsModel::addVisionDenylist(const std::string& bundleIdentifier) {
  const std::string trimmed(trimWhitespace(bundleIdentifier));
  if (trimmed.empty()) return;
  update([trimmed](Configuration& c) {
    auto& list = c.windowSearch.sensitiveBundleDenylist;
    // The duplicate check belongs in the mutation, because the list to compare with is the one
    // being edited, not the mirrored copy.
    if (std::find(list.begin(), list.end(), trimmed) == list.end()) list.push_back(trimmed);
  });
}

void SettingsModel::removeVisionDenylist(const std::string& bundleIdentifier) {
  update([bundleIdentifier](Configuration& c) { std::erase(c.windowSearch.sensitiveBundleDenylist, bundleIdentifier); });
}

}  // namespace kestrova
