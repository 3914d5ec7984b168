#pragma once
// One open window as the platform window list reports it; shared by window search, the
// agent and the screen inventory.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/rect.h"

namespace kestrova {

struct WindowInfo {
  std::uint32_t windowID = 0;  // the record's identity
  std::int32_t pid = 0;  // the owning process; 0 when it is not known
  std::optional<std::string> bundleID;  // the owner's identity (the window's class on X11)
  std::string appName;
  std::optional<std::string> title;  // never empty when read from the window list
  Rect frame;                        // global points, y down
  bool isOnScreen = false;
  bool isMinimized = false;

  std::uint32_t id() const { return windowID; }
  bool isCapturable() const { return isOnScreen && !isMinimized; }
  WindowInfo redactingTitle(std::string newTitle) const {
    WindowInfo copy = *this;
    copy.title = std::move(newTitle);
    return copy;
  }

  // Frames compare as standardized rectangles.
  bool operator==(const WindowInfo&) const = default;
};

// {"windowID", "pid", "bundleID"?, "appName", "title"?, "frame": [[x, y], [w, h]],
//  "isOnScreen", "isMinimized"}; absent bundleID and title are left out.
void to_json(nlohmann::json& j, const WindowInfo& value);
void from_json(const nlohmann::json& j, WindowInfo& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::WindowInfo> {
  std::size_t operator()(const kestrova::WindowInfo& w) const noexcept;
};
