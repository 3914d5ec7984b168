/*
 * Gives each settings pane its fixed texts from one table, decides from the registered features
 * which panes are shown, and keeps the selection. The visible list, the models check and the
 * highlighted row all ask shown, so they agree for the same feature set. A selection is stored
 * even when its pane is hidden and is filtered on each read, so it takes effect again once its
 * feature is registered.
 */
#include "kit/settings/settings_navigation.h"

#include <algorithm>

namespace kestrova {

namespace {

struct PaneRow {
  SettingsPane pane;
  std::string_view raw;
  std::string_view title;
  std::string_view icon;
};

// Rows must stand in the order of the SettingsPane enumerators, because row() uses the
// enumerator's value as index: vision is 3 and reads the fourth row.
constexpr std::array<PaneRow, 6> kPaneRows = {{
    {SettingsPane::general, "general", "General", "gearshape"},
    {SettingsPane::gestures, "gestures", "Gestures", "macwindow"},
    {SettingsPane::dictation, "dictation", "Dictation", "mic"},
    {SettingsPane::vision, "vision", "Search", "eye"},
    {SettingsPane::agent, "agent", "Agent", "wand.and.stars"},
    {SettingsPane::models, "models", "Models", "shippingbox"},
}};

const PaneRow& row(SettingsPane pane) { return kPaneRows[static_cast<std::size_t>(pane)]; }

bool shown(SettingsPane pane, const std::set<FeatureID>& registered) {
  const auto has = [&](FeatureID feature) { return registered.count(feature) > 0; };
  switch (pane) {
    case SettingsPane::general:
    case SettingsPane::gestures: return true;
    case SettingsPane::dictation: return has(FeatureID::speechToText);
    case SettingsPane::vision: return has(FeatureID::windowSearch);
    case SettingsPane::agent: return has(FeatureID::agent);
    case SettingsPane::models:
      return has(FeatureID::speechToText) || has(FeatureID::windowSearch) || has(FeatureID::agent);
  }
  return false;
}

}  // namespace

std::string_view rawValue(SettingsPane pane) { return row(pane).raw; }

template <>
std::optional<SettingsPane> fromRawValue<SettingsPane>(std::string_view text) {
  for (const auto& r : kPaneRows) {
    if (r.raw == text) return r.pane;
  }
  return std::nullopt;
}

std::string_view title(SettingsPane pane) { return row(pane).title; }
std::string_view iconName(SettingsPane pane) { return row(pane).icon; }

std::vector<SettingsPane> visiblePanes(const std::set<FeatureID>& registered) {
  std::vector<SettingsPane> panes;
  for (const SettingsPane pane : kAllSettingsPanes) {
    if (shown(pane, registered)) panes.push_back(pane);
  }
  return panes;
}

bool hasModelsPane(const std::set<FeatureID>& registered) { return shown(SettingsPane::models, registered); }

void SettingsNavigationModel::setSelection(std::optional<SettingsPane> pane) {
  if (pane == selection_) return;
  selection_ = pane;
  // A copy is called, because the callback may drop its observation or register a new one, which
  // would otherwise destroy the function while it runs.
  const auto changed = observer_->changed;
  if (changed) changed();
}

SettingsNavigationModel::Observation SettingsNavigationModel::observe(std::function<void()> changed) {
  // Each registration takes a new id, and a release clears the slot only while its own id is
  // current: once 2 has replaced 1, dropping 1 leaves 2 in place.
  const std::uint64_t id = ++observer_->id;
  observer_->changed = std::move(changed);
  std::weak_ptr<Observer> weak = observer_;
  // The handle points at nothing, yet shared_ptr still runs the deleter when its last copy goes.
  // The weak pointer lets a handle outlive the model.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    auto slot = weak.lock();
    if (slot && slot->id == id) slot->changed = nullptr;
  });
}

SettingsPane SettingsNavigationModel::displayedPane(const std::set<FeatureID>& registered) const {
  return highlightedPane(registered).value_or(SettingsPane::general);
}

std::optional<SettingsPane> SettingsNavigationModel::highlightedPane(const std::set<FeatureID>& registered) const {
  if (selection_ && shown(*selection_, registered)) return selection_;
  return std::nullopt;
}

}  // namespace kestrova
