#pragma once
// Settings of window snapping: whether it is on, which zone kinds a drag may trigger,
// how near an edge the pointer must come, the gap around snapped frames and the width
// rule of the half zones. Stored under "snap" in the configuration file.
#include <cstddef>
#include <functional>
#include <set>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/side_fraction.h"
#include "kit/geometry/zone_kind.h"

namespace kestrova {

struct SnapConfiguration {
  bool enabled = true;
  std::set<ZoneKind> zones = {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize};
  double triggerThickness = 60;  // points from a display edge
  double gap = 0;                // points around the usable area
  SideFraction sideFraction = SideFraction::half;

  static const SnapConfiguration& default_();

  // triggerThickness clamped to 0...400 and gap to 0...200 (NaN gives 0); the rest as is.
  SnapConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  bool operator==(const SnapConfiguration&) const = default;
};

// Clamps used by validation and by the snap placement.
double clampedSnapTriggerThickness(double value);
double clampedSnapGap(double value);

// Encoding writes all five keys, the zones in the order halves, quarters, maximize,
// center. Decoding: every key optional, and a value of the wrong type takes its default
// on its own; "zones" drops unknown zone names, and a list holding anything but names
// keeps the default zones. No clamping.
void to_json(nlohmann::json& j, const SnapConfiguration& value);
void from_json(const nlohmann::json& j, SnapConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::SnapConfiguration> {
  std::size_t operator()(const kestrova::SnapConfiguration& c) const noexcept;
};
