/*
 * Decides from the pointer's distance to the four edges of a display which zone a drag triggers.
 * The constructors reduce the settings to a thickness and three flags, and zone() then tests these
 * in a fixed order where the first match wins. It keeps no state between calls, so the same
 * pointer and frame give the same answer.
 */
#include "kit/geometry/snap_resolver.h"

#include <algorithm>

#include "kit/geometry/snap_configuration.h"

namespace kestrova {

// The flags read the member enabledKinds_, not the parameter, which has been moved from by then.
// This relies on enabledKinds_ being declared before them in the class.
SnapResolver::SnapResolver(std::set<ZoneKind> enabledKinds, double triggerThickness)
    : enabledKinds_(std::move(enabledKinds)),
      triggerThickness_(triggerThickness >= 0 ? triggerThickness : 0),
      halves_(enabledKinds_.count(ZoneKind::halves) != 0),
      quarters_(enabledKinds_.count(ZoneKind::quarters) != 0),
      maximize_(enabledKinds_.count(ZoneKind::maximize) != 0) {}

SnapResolver::SnapResolver(const SnapConfiguration& configuration)
    : SnapResolver(configuration.enabled ? configuration.zones : std::set<ZoneKind>{},
                   configuration.triggerThickness) {}

std::optional<SnapZone> SnapResolver::zone(Point cursor, const Rect& displayFrame) const {
  const double t = triggerThickness_;
  // A thickness of 0 turns triggering off entirely, even for a pointer exactly on the edge.
  if (!(t > 0) || enabledKinds_.empty()) return std::nullopt;
  if (!displayFrame.containsIncludingEdges(cursor)) return std::nullopt;

  const double left = cursor.x - displayFrame.minX();
  const double right = displayFrame.maxX() - cursor.x;
  const double top = cursor.y - displayFrame.minY();
  const double bottom = displayFrame.maxY() - cursor.y;
  const bool nearSide = std::min(left, right) <= t;
  const bool nearLeft = left <= t;
  const bool nearTop = top <= t;
  const bool nearBottom = bottom <= t;

  if (quarters_) {
    // On a display narrower than twice the thickness both sides can be near, and left wins: with
    // width 100 and thickness 60, x = 55 gives topLeft although the right edge is closer.
    if (nearTop && nearSide) return nearLeft ? SnapZone::topLeft : SnapZone::topRight;
    if (nearBottom && nearSide) return nearLeft ? SnapZone::bottomLeft : SnapZone::bottomRight;
  }
  // With quarters off, a pointer in a top corner falls through to here and maximizes; with
  // maximize off as well, it reaches the side halves below.
  if (maximize_ && nearTop) return SnapZone::maximize;
  if (halves_) {
    if (nearSide) return nearLeft ? SnapZone::leftHalf : SnapZone::rightHalf;
    if (nearTop) return SnapZone::topHalf;
    if (nearBottom) return SnapZone::bottomHalf;
  }
  return std::nullopt;
}

}  // namespace kestrova
