#pragma once
// One captured screen as planners, adapters and locators see it: the image with the
// geometry that maps its pixels back to desktop points.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"
#include "kit/observation/coordinate_chain.h"

namespace kestrova {

struct AgentObservation {
  std::optional<std::vector<std::uint8_t>> imageData;  // PNG; absent when there is no image
  Size pixelSize;                                       // of the image
  Rect displayBounds;                                   // the captured display, desktop points
  double scaleFactor = 1;                               // pixels per point
  std::optional<CoordinateChain> chain;                 // absent: derived from the fields above

  // Stands in for a screenshot in scripted runs: no image, 1000 × 1000 pixels of a
  // 1000 × 1000 display at the origin, scale 1, no chain.
  static AgentObservation placeholder() { return {std::nullopt, {1000, 1000}, Rect(0, 0, 1000, 1000), 1, std::nullopt}; }

  bool operator==(const AgentObservation&) const = default;
};

inline CoordinateChain CoordinateChain::forObservation(const AgentObservation& observation,
                                                       const ModelCoordinateSpace& space) {
  using coordinate_chain_detail::factorOver;
  const Rect& bounds = observation.displayBounds;
  const double s = observation.scaleFactor > 0 ? observation.scaleFactor : 1;
  CoordinateChain chain({PixelTransform::translate({-bounds.minX(), -bounds.minY()}, "display"),
                         PixelTransform::scaling(s, "backingScale")});
  const Size pixels = observation.pixelSize;
  if (std::holds_alternative<ModelCoordinateSpace::NormalizedUnit>(space.value)) {
    chain.transforms.push_back({{factorOver(1, pixels.width), factorOver(1, pixels.height)}, {0, 0}, "normalize"});
  } else if (const auto* down = std::get_if<ModelCoordinateSpace::DownsampledPixels>(&space.value)) {
    chain.transforms.push_back(
        {{factorOver(down->size.width, pixels.width), factorOver(down->size.height, pixels.height)}, {0, 0}, "downsample"});
  }
  return chain;
}

}  // namespace kestrova
