#pragma once
// Settings of the computer-use agent, stored under "agent": whether the feature is wanted,
// the safety policy every action runs under, and the planner model. Off by default, and
// dry-run until the user chooses otherwise.
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "kit/agent/safety_policy.h"
#include "kit/agent/vlm_planner_configuration.h"

namespace kestrova {

struct AgentConfiguration {
  bool enabled = false;
  SafetyPolicy policy;
  VLMPlannerConfiguration vlmPlanner;

  static const AgentConfiguration& default_();

  // The planner validated and the policy's steps and pacing clamped.
  AgentConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  friend bool operator==(const AgentConfiguration&, const AgentConfiguration&) = default;
};

// Encoding writes all three keys. Decoding: a non-Boolean "enabled" leaves the agent off;
// "policy" is taken whole (all six keys, known case names) and clamped, else the default
// policy stays whole: a policy is never half read; "vlmPlanner" is stored validated, each
// of its keys read on its own.
void to_json(nlohmann::json& j, const AgentConfiguration& value);
void from_json(const nlohmann::json& j, AgentConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::AgentConfiguration> {
  std::size_t operator()(const kestrova::AgentConfiguration& c) const noexcept;
};
