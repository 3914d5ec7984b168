/*
 * Implements a planner that hands out its script once and an executor that only records, each
 * guarding its state with its own mutex.
 */
#include "kit/agent/scripted_agent_seams.h"

namespace kestrova {

std::vector<AgentAction> FakeActionPlanner::plan(const std::string& /*goal*/, const AgentObservation& /*observation*/,
                                                 const std::vector<WindowInfo>& /*context*/, std::stop_token /*stop*/) {
  std::lock_guard lock(mutex_);
  // Test and set happen under one lock, so of two racing calls exactly one gets the script.
  if (delivered_) return {};
  delivered_ = true;
  return scripted_;
}

bool FakeActionPlanner::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

ActionResult RecordingActionExecutor::execute(const AgentAction& action) {
  std::lock_guard lock(mutex_);
  recorded_.push_back(action);
  return {true, true, "recorded (fake)"};
}

std::vector<AgentAction> RecordingActionExecutor::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

}  // namespace kestrova
