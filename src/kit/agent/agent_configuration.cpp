/*
 * Supplies the defaults, validation, JSON form and hash of the agent settings. Decoding starts
 * from the defaults and validates the policy and planner it reads, while the enclosing type leaves
 * the clamping rules to those two types.
 */
#include "kit/agent/agent_configuration.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"

namespace kestrova {

const AgentConfiguration& AgentConfiguration::default_() {
  static const AgentConfiguration value{};
  return value;
}

AgentConfiguration AgentConfiguration::validated() const {
  AgentConfiguration copy = *this;
  copy.vlmPlanner = vlmPlanner.validated();
  copy.policy = policy.validated();
  return copy;
}

void to_json(nlohmann::json& j, const AgentConfiguration& value) {
  j = nlohmann::json{{"enabled", value.enabled}, {"policy", value.policy}, {"vlmPlanner", value.vlmPlanner}};
}

void from_json(const nlohmann::json& j, AgentConfiguration& value) {
  using namespace json_fields;
  if (!j.is_object()) throw JSONDecodingError("The agent settings must be an object.");
  // Work on a copy and assign it last, so an exception on the way leaves the caller's value as it
  // was.
  AgentConfiguration d = AgentConfiguration::default_();
  readLenient(j, "enabled", d.enabled);  // anything but true or false leaves the agent off
  if (readTolerant(j, "policy", d.policy)) d.policy = d.policy.validated();
  if (readTolerant(j, "vlmPlanner", d.vlmPlanner)) d.vlmPlanner = d.vlmPlanner.validated();
  value = std::move(d);
}

}  // namespace kestrova

std::size_t std::hash<kestrova::AgentConfiguration>::operator()(const kestrova::AgentConfiguration& c) const noexcept {
  std::size_t seed = std::hash<bool>{}(c.enabled);
  // Each round mixes the seed so far into the next one, so the order of the parts affects the
  // result.
  for (std::size_t h : {std::hash<kestrova::SafetyPolicy>{}(c.policy),
                        std::hash<kestrova::VLMPlannerConfiguration>{}(c.vlmPlanner)})
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}
