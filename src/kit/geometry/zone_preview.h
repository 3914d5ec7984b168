#pragma once
// A zone the pointer currently triggers and the frame the window would take in it.
#include "kit/geometry/rect.h"
#include "kit/geometry/snap_zone.h"

namespace kestrova {

struct ZonePreview {
  SnapZone zone = SnapZone::maximize;
  Rect frame;
  bool operator==(const ZonePreview&) const = default;
};

}  // namespace kestrova
