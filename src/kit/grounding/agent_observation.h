#pragma once
// One captured screen as planners, adapters and locators see it: the image with the
// geometry that maps its pixels back to desktop points.
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"
#include "kit/grounding/coordinate_chain.h"

namespace kestrova {

struct AgentObservation {
  std::optional<std::vector<std::uint8_t>> imageData;  // PNG; absent when there is no image
  Size pixelSize;                                       // of the image
  Rect displayBounds;                                   // the captured display, desktop points
  double scaleFactor = 1;                               // pixels per point
  std::optional<CoordinateChain> chain;                 // absent: derived from the fields above

  bool operator==(const AgentObservation&) const = default;
};

}  // namespace kestrova
