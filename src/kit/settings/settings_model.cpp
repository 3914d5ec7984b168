#include "kit/settings/settings_model.h"

#include <algorithm>
#include <chrono>

#include "kit/support/text.h"

namespace kestrova {

SettingsModel::SettingsModel(Configuration config)
    : config_(std::move(config)),
      registered_(kAllFeatureIDs.begin(), kAllFeatureIDs.end()),
      observers_(std::make_shared<std::map<std::uint64_t, Observer>>()) {
  diagnostics_.createdAt = std::chrono::system_clock::now();
}

bool SettingsModel::isGranted(Permission permission) const {
  const auto found = granted_.find(permission);
  return found != granted_.end() && found->second;
}

void SettingsModel::setConfig(const Configuration& config) {
  if (config == config_) return;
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

SettingsModel::Observation SettingsModel::observe(SettingsProperty property, std::function<void()> changed) {
  const std::uint64_t id = nextObserver_++;
  observers_->emplace(id, Observer{property, std::move(changed)});
  std::weak_ptr<std::map<std::uint64_t, Observer>> weak = observers_;
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto observers = weak.lock()) observers->erase(id);
  });
}

// An observer may drop other observations (a view rebuilt) while it runs: each one is
// looked up again just before it is called.
void SettingsModel::publish(SettingsProperty property) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, observer] : *observers_) {
    if (observer.property == property) ids.push_back(id);
  }
  const auto observers = observers_;
  for (const std::uint64_t id : ids) {
    const auto found = observers->find(id);
    if (found == observers->end()) continue;
    const auto changed = found->second.changed;
    changed();
  }
}

void SettingsModel::update(const Mutation& mutation) {
  if (onUpdate) onUpdate(mutation);
}

Binding<ModSide> SettingsModel::modifierSide(std::function<Modifier&(Configuration&)> modifiers, Modifier kind) {
  return {[this, modifiers, kind] { return sideState(modifiers(config_), kind); },
          [this, modifiers, kind](const ModSide& side) {
            update([modifiers, kind, side](Configuration& c) {
              Modifier& field = modifiers(c);
              field = applying(side, kind, field);
            });
          }};
}

void SettingsModel::beginPractice(const UUID& owner) {
  practiceID_ = owner;
  if (practiceActive_) return;
  practiceActive_ = true;
  publish(SettingsProperty::practiceActive);
}

void SettingsModel::finishPractice(const std::optional<UUID>& owner) {
  if (!practiceActive_) return;
  if (owner && (!practiceID_ || *owner != *practiceID_)) return;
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
    if (std::find(list.begin(), list.end(), trimmed) == list.end()) list.push_back(trimmed);
  });
}

void SettingsModel::removeVisionDenylist(const std::string& bundleIdentifier) {
  update([bundleIdentifier](Configuration& c) { std::erase(c.windowSearch.sensitiveBundleDenylist, bundleIdentifier); });
}

}  // namespace kestrova
