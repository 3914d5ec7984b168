/*
 * Applies the zone frame calculation to a display's usable frame. targetFrame() takes the gap as
 * given, while plan() clamps the configured gap first, so an unvalidated configuration can be
 * passed to it.
 */
#include "kit/geometry/window_placement.h"

#include "kit/geometry/snap_configuration.h"

namespace kestrova::WindowPlacement {

Rect targetFrame(SnapZone zone, Size windowSize, const DisplayGeometry& on, double gap, SideFraction sideFraction) {
  return frame(zone, on.usableFrame, windowSize, gap, sideFraction);
}

FramePlan plan(SnapZone zone, Size windowSize, const DisplayGeometry& on, const SnapConfiguration& configuration) {
  return FramePlan{frame(zone, on.usableFrame, windowSize, clampedSnapGap(configuration.gap), configuration.sideFraction),
                   WindowWritePlan::verifiedFullFrame};
}

}  // namespace kestrova::WindowPlacement
