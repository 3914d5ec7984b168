#pragma once
// What an adapter needs besides the response to parse it.
#include <optional>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/observation/agent_observation.h"
#include "kit/observation/coordinate_mapping.h"

namespace kestrova {

struct ParseContext {
  ModelCoordinateSpace coordinateSpace;
  std::optional<AgentObservation> observation;  // the screen the model looked at

  // Absent without an observation.
  std::optional<CoordinateMapping> mapping() const {
    if (!observation) return std::nullopt;
    return CoordinateMapping{coordinateSpace, *observation};
  }
};

}  // namespace kestrova
