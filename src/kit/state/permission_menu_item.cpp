/*
 * Words one permission's row; the feature switch is tested first, so a feature that is off hides
 * whether its permission is granted.
 */
#include "kit/state/permission_menu_item.h"

namespace kestrova::PermissionMenuItem {

PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted) {
  if (!featureEnabled) return {std::string(label) + ": \u2014", false};
  if (granted) return {std::string(label) + ": granted \u2713", false};
  return {"\u26a0 Grant " + std::string(label) + "\u2026", true};
}

}  // namespace kestrova::PermissionMenuItem
