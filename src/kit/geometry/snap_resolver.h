#pragma once
// Picks the snap zone the pointer triggers near a display edge during a drag.
#include <optional>
#include <set>

#include "kit/geometry/display_geometry.h"
#include "kit/geometry/snap_zone.h"

namespace kestrova {

struct SnapConfiguration;

class SnapResolver {
 public:
  // A negative or NaN thickness is stored as 0.
  SnapResolver(std::set<ZoneKind> enabledKinds, double triggerThickness);
  // The configuration's zones when it is enabled (else none), its thickness as above.
  explicit SnapResolver(const SnapConfiguration& configuration);

  const std::set<ZoneKind>& enabledKinds() const { return enabledKinds_; }
  double triggerThickness() const { return triggerThickness_; }

  // The zone the pointer triggers on the display's whole frame (edges included), or none.
  // Corners before edges, maximize before the top half, sides before top before bottom;
  // center is never returned.
  std::optional<SnapZone> zone(Point cursor, const DisplayGeometry& display) const {
    return zone(cursor, display.frame);
  }
  std::optional<SnapZone> zone(Point cursor, const Rect& displayFrame) const;

  bool operator==(const SnapResolver& other) const {
    return enabledKinds_ == other.enabledKinds_ && triggerThickness_ == other.triggerThickness_;
  }

 private:
  std::set<ZoneKind> enabledKinds_;
  double triggerThickness_ = 0;
  bool halves_ = false;
  bool quarters_ = false;
  bool maximize_ = false;
};

}  // namespace kestrova
