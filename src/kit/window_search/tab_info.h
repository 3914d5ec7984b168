#pragma once
// One tab of a tabbed window. A plain value; any thread.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct TabInfo {
  std::uint32_t windowID = 0;  // the window that holds the tab
  std::int64_t index = 0;      // the tab's position in its window
  std::string title;
  bool isSelected = false;  // the window's current tab

  // The window number, "#", the index: "42#3".
  std::string id() const;

  bool operator==(const TabInfo&) const = default;
};

// {"windowID", "index", "title", "isSelected"}, all required.
void to_json(nlohmann::json& j, const TabInfo& value);
void from_json(const nlohmann::json& j, TabInfo& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::TabInfo> {
  std::size_t operator()(const kestrova::TabInfo& tab) const noexcept;
};
