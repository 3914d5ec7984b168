#pragma once
// Turns a model's answer point back into image pixels or a desktop point.
#include <optional>

#include "kit/geometry/point.h"
#include "kit/grounding/agent_observation.h"
#include "kit/inference/model_coordinate_space.h"

namespace kestrova {

struct CoordinateMapping {
  ModelCoordinateSpace space;
  AgentObservation observation;

  // Uses the pixel size and the space only, never the chain.
  Point toImagePixels(Point model) const;
  // Through the observation's own chain when it has one (the space is then not read),
  // else the default chain; absent when the point falls outside the display bounds
  // (all four edges inside) or is not a number.
  std::optional<Point> toGlobalPoint(Point model) const;
};

}  // namespace kestrova
