#pragma once
// The agent feature's runtime as the coordinator drives it: goals, the screen inventory
// and commands on numbered screen items.
//
// The calls that take time block their caller: run them from a background task, never on
// the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/agent/safety_policy.h"
#include "kit/agent_actions/agent_action.h"
#include "kit/features/feature_runtime.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/support/error.h"

namespace kestrova {

struct LocateAnythingInventoryProfile;
struct ScreenInventoryProgress;
struct ScreenInventorySnapshot;

// Why no screen inventory could be made, in words for the user: which backend was asked
// and what went wrong there.
class ScreenInventoryFailure : public Error {
 public:
  using Error::Error;
};

// What a goal came to: the outcomes of its actions, the last one saying how it ended, and
// the execution mode its gate held when the run started; none when no run started (no
// agent, or another goal was running). A dry run performed nothing, whatever its last
// result claims.
struct AgentGoalOutcome {
  std::vector<ActionResult> results;
  std::optional<ExecutionMode> mode;
  bool operator==(const AgentGoalOutcome&) const = default;
};

class AgentControlling : public FeatureRuntime {
 public:
  using ProgressHandler = std::function<void(const ScreenInventoryProgress&)>;

  // Runs a goal. `cancel` is the caller's own stop of this one goal: once it is requested,
  // also before the run has started, no action is taken and the goal ends as aborted.
  virtual AgentGoalOutcome runGoal(const std::string& goal, std::stop_token cancel) = 0;
  AgentGoalOutcome runGoal(const std::string& goal) { return runGoal(goal, std::stop_token{}); }

  // The numbered items on screen; none by default. `onProgress` may be empty and is
  // callable from any thread. A runtime that knows why it made none throws
  // ScreenInventoryFailure. `stop` is the caller's own stop of this one scan (the panel
  // closed, a newer scan asked for): once it is requested, also before the scan has
  // started, no model request starts, the one in flight is cut, and the scan ends by
  // throwing Cancelled, as it does when the runtime's own stop cuts it.
  virtual std::shared_ptr<const ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile&,
                                                                         const ProgressHandler& /*onProgress*/,
                                                                         std::stop_token /*stop*/) {
    return nullptr;
  }
  std::shared_ptr<const ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                                 const ProgressHandler& onProgress) {
    return screenInventory(profile, onProgress, std::stop_token{});
  }
  std::shared_ptr<const ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile) {
    return screenInventory(profile, ProgressHandler{}, std::stop_token{});
  }

  // By default no inventory action is available in this build.
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand&) {
    return ActionResult{false, false, "screen inventory actions are not available in this build"};
  }
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     ScreenInventoryCommandExecution /*execution*/) {
    return performScreenInventoryCommand(command);
  }
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     const ScreenInventorySnapshot& /*in*/,
                                                     ScreenInventoryCommandExecution execution) {
    return performScreenInventoryCommand(command, execution);
  }

  // Stops the goal that is running; returns at once.
  virtual void abort() = 0;
};

}  // namespace kestrova
