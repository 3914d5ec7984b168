#pragma once
// What an adapter made of a model's answer.
#include <variant>
#include <vector>

#include "kit/agent_actions/agent_action.h"
#include "kit/inference/bounding_box.h"
#include "kit/window_search/window_description.h"

namespace kestrova {

struct ModelOutput {
  // A description.
  struct Text {
    WindowDescription description;
    bool operator==(const Text&) const = default;
  };
  // Agent steps in order.
  struct Actions {
    std::vector<AgentAction> actions;
    bool operator==(const Actions&) const = default;
  };
  struct Regions {
    std::vector<BoundingBox> regions;
    bool operator==(const Regions&) const = default;
  };
  // A text record and actions from the same answer.
  struct Mixed {
    WindowDescription data;
    std::vector<AgentAction> actions;
    bool operator==(const Mixed&) const = default;
  };

  std::variant<Text, Actions, Regions, Mixed> value;

  bool operator==(const ModelOutput&) const = default;
};

}  // namespace kestrova
