#pragma once
// The panes of the settings window, which of them the registered features allow, and the
// selected pane. Main thread only (the navigation model); the pane values are plain.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kit/features/feature_id.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// In sidebar order. The search pane keeps the raw value "vision" under the title "Search".
enum class SettingsPane { general, gestures, dictation, vision, agent, models };

inline constexpr std::array<SettingsPane, 6> kAllSettingsPanes = {SettingsPane::general,  SettingsPane::gestures,
                                                                  SettingsPane::dictation, SettingsPane::vision,
                                                                  SettingsPane::agent,    SettingsPane::models};

std::string_view rawValue(SettingsPane pane);
template <>
std::optional<SettingsPane> fromRawValue<SettingsPane>(std::string_view text);

// The sidebar and detail title ("General", "Search", ...).
std::string_view title(SettingsPane pane);
// The sidebar icon as a symbol name ("gearshape", "mic", ...); the Qt layer maps it.
std::string_view iconName(SettingsPane pane);

// The panes shown for a set of registered features, in order: general and gestures
// always; dictation, search and agent with their feature; models with any of the three.
std::vector<SettingsPane> visiblePanes(const std::set<FeatureID>& registered);
// Whether the models pane is among them (the window then carries the model toolbar).
bool hasModelsPane(const std::set<FeatureID>& registered);

// The selected pane, none at first; the sidebar and show(pane:) write it.
class SettingsNavigationModel {
 public:
  using Observation = std::shared_ptr<void>;

  const std::optional<SettingsPane>& selection() const { return selection_; }
  // Tells the observer when the selection changes.
  void setSelection(std::optional<SettingsPane> pane);
  // One observer at a time (the root view); a later one replaces it.
  [[nodiscard]] Observation observe(std::function<void()> changed);

  // What the detail shows: the selection while it is visible, else General. The
  // selection itself stays.
  SettingsPane displayedPane(const std::set<FeatureID>& registered) const;
  // The sidebar row to highlight: the selection while it is visible, else none.
  std::optional<SettingsPane> highlightedPane(const std::set<FeatureID>& registered) const;

 private:
  std::optional<SettingsPane> selection_;
  struct Observer {
    std::uint64_t id = 0;
    std::function<void()> changed;
  };
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
};

}  // namespace kestrova
