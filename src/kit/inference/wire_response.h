#pragma once
// The transport-neutral answer of one model call.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/inference/wire_request.h"

namespace kestrova {

struct WireResponse {
  std::string rawText;  // the whole text answer; empty when the model only called tools
  std::optional<std::vector<WireToolCall>> toolCalls;  // absent when the backend gave none

  bool operator==(const WireResponse&) const = default;
};

void to_json(nlohmann::json& j, const WireResponse& value);
void from_json(const nlohmann::json& j, WireResponse& value);

}  // namespace kestrova
