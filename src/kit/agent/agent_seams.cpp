/*
 * Gives the optional planner calls their default bodies. A planner that implements only the plan
 * without feedback can still be called with it, since the longer overload forwards everything but
 * the outcome.
 */
#include "kit/agent/agent_seams.h"

namespace kestrova {

std::vector<AgentAction> ActionPlanning::plan(const std::string& goal, const AgentObservation& observation,
                                              const std::vector<WindowInfo>& context,
                                              const std::optional<OutcomeFeedback>& /*outcome*/,
                                              std::stop_token stop) {
  return plan(goal, observation, context, std::move(stop));
}

void ActionPlanning::idleSweep(const ModelLifecyclePolicy& /*policy*/, ModelLifecyclePolicy::TimePoint /*now*/) {}
void ActionPlanning::beginGoal(const std::string& /*goal*/) {}
void ActionPlanning::endGoal() {}

}  // namespace kestrova
