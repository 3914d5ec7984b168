#pragma once
// The status menu's row for one permission.
#include <string>
#include <string_view>

namespace kestrova {

struct PermissionMenuItemState {
  std::string title;
  bool enabled = false;
  bool operator==(const PermissionMenuItemState&) const = default;
};

namespace PermissionMenuItem {
// Feature off: "<label>: —", disabled. Granted: "<label>: granted ✓", disabled.
// Missing: "⚠ Grant <label>…", enabled (choosing it requests the permission).
PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted);
}  // namespace PermissionMenuItem

}  // namespace kestrova
