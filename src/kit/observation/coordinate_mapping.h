#pragma once
// Turns a model's answer point back into image pixels or a desktop point.
#include <optional>
#include <variant>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/geometry/point.h"
#include "kit/observation/agent_observation.h"

namespace kestrova {

struct CoordinateMapping {
  ModelCoordinateSpace space;
  AgentObservation observation;

  // Uses the pixel size and the space only, never the chain.
  Point toImagePixels(Point p) const {
    const Size pixels = observation.pixelSize;
    if (std::holds_alternative<ModelCoordinateSpace::NormalizedUnit>(space.value)) {
      return {p.x * pixels.width, p.y * pixels.height};
    }
    if (const auto* down = std::get_if<ModelCoordinateSpace::DownsampledPixels>(&space.value)) {
      return {down->size.width > 0 ? p.x * pixels.width / down->size.width : p.x,
              down->size.height > 0 ? p.y * pixels.height / down->size.height : p.y};
    }
    return p;
  }

  // Through the observation's own chain when it has one (the space is then not read),
  // else the default chain; absent when the point falls outside the display bounds
  // (all four edges inside) or is not a number.
  std::optional<Point> toGlobalPoint(Point p) const {
    const CoordinateChain chain =
        observation.chain ? *observation.chain : CoordinateChain::forObservation(observation, space);
    const Point q = chain.resolveToDesktop(p);
    const Rect& b = observation.displayBounds;
    if (q.x >= b.minX() && q.x <= b.maxX() && q.y >= b.minY() && q.y <= b.maxY()) return q;
    return std::nullopt;
  }
};

}  // namespace kestrova
