#pragma once
// The frame a window takes when it snaps to a zone of a display.
#include "kit/geometry/display_geometry.h"
#include "kit/geometry/frame_plan.h"
#include "kit/geometry/snap_zone.h"

namespace kestrova {
struct SnapConfiguration;
}

namespace kestrova::WindowPlacement {

// The zone's frame in the display's usable frame, gap and side fraction passed unchanged.
Rect targetFrame(SnapZone zone, Size windowSize, const DisplayGeometry& on, double gap, SideFraction sideFraction);

// The zone's frame in the display's usable frame with the configuration's gap clamped to
// 0...200 and its side fraction, written as a verified full frame.
FramePlan plan(SnapZone zone, Size windowSize, const DisplayGeometry& on, const SnapConfiguration& configuration);

}  // namespace kestrova::WindowPlacement
