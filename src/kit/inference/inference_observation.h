#pragma once
// What the model is to look at: one window to describe, or one planning step.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/inference/wire_request.h"
#include "kit/observation/agent_observation.h"
#include "kit/window_search/captured_image.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

struct InferenceObservation {
  struct Window {
    CapturedImage image;
  };
  // The user's goal, the captured screen, the candidate windows and the previous
  // step's outcome.
  struct Agent {
    std::string goal;
    AgentObservation observation;
    std::vector<WindowInfo> context;
    std::optional<OutcomeFeedback> outcome;
  };

  std::variant<Window, Agent> value;
};

}  // namespace kestrova
