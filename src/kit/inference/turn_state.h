#pragma once
// State an adapter threads from one planning turn to the next.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct TurnState {
  std::vector<std::string> history;

  // The shared empty state.
  static const TurnState& empty() {
    static const TurnState state;
    return state;
  }

  bool operator==(const TurnState&) const = default;
};

void to_json(nlohmann::json& j, const TurnState& value);
void from_json(const nlohmann::json& j, TurnState& value);

}  // namespace kestrova
