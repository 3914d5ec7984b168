#pragma once
// The seven seams through which the agent loop reaches everything outside itself, the
// events a run reports and a verifier's verdict.
//
// Every seam call blocks its caller. The loop calls the seams one at a time from the
// thread that runs it, never two at once; an implementation shared with other callers
// (a planner's owner calling idleSweep, say) guards its own state. The loop owns
// nothing it is given: seams are shared (std::shared_ptr) with whoever built them.
// Only the planner may fail; the other seams answer "nothing" instead of throwing.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "kit/agent_actions/agent_action.h"
#include "kit/geometry/size.h"
#include "kit/inference/wire_request.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/observation/agent_observation.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// A verifier's verdict on one executed action; `state` goes back to the planner as
// ground truth.
struct ActionVerification {
  bool confirmed = false;
  std::string state;

  bool operator==(const ActionVerification&) const = default;
};

// One event of an agent run, sent synchronously from the run in event order.
struct AgentStep {
  // After each observation: the screenshot's pixel size and the candidate windows.
  struct Observed {
    Size pixelSize;
    std::int64_t windowCount = 0;
    bool operator==(const Observed&) const = default;
  };
  // After each successful planner call: the previews of the planned actions.
  struct Planned {
    std::vector<std::string> previews;
    bool operator==(const Planned&) const = default;
  };
  // When the planner failed (not when it was cancelled).
  struct PlannerFailed {
    std::string text;
    bool operator==(const PlannerFailed&) const = default;
  };
  // For each gate evaluation and the loop's own skip and stop decisions.
  struct Gated {
    std::string action;  // the action's preview
    std::string decision;
    bool operator==(const Gated&) const = default;
  };
  // After a verification with a verdict, and before each verification retry.
  struct Verified {
    bool confirmed = false;
    std::string detail;
    bool operator==(const Verified&) const = default;
  };
  // Exactly once, last, at the end of every run.
  struct Finished {
    std::int64_t steps = 0;
    std::int64_t results = 0;
    bool operator==(const Finished&) const = default;
  };

  std::variant<Observed, Planned, PlannerFailed, Gated, Verified, Finished> value;

  bool operator==(const AgentStep&) const = default;
};

// Proposes the actions of one cycle. A subclass that overrides one `plan` should add
// `using ActionPlanning::plan;` so the other stays visible.
class ActionPlanning {
 public:
  virtual ~ActionPlanning() = default;

  // The actions to take next, in order (empty: nothing left to do). Throws a
  // PlanningError, an error of its transport, or Cancelled once `stop` was requested.
  virtual std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                        const std::vector<WindowInfo>& context, std::stop_token stop) = 0;
  // The same with feedback on the previous step. Default: drops the outcome.
  virtual std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                        const std::vector<WindowInfo>& context,
                                        const std::optional<OutcomeFeedback>& outcome, std::stop_token stop);
  // For the planner's owner (never the loop): release model resources idle too long
  // under the policy. Default: nothing.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now);
  // Once before the first cycle of a goal and once after its run, however it ended.
  // Default: nothing.
  virtual void beginGoal(const std::string& goal);
  virtual void endGoal();
};

// Performs one action. `executed` false means no input was sent: nothing is settled or
// verified, and the note goes back to the planner.
class ActionExecuting {
 public:
  virtual ~ActionExecuting() = default;
  virtual ActionResult execute(const AgentAction& action) = 0;
};

// Captures the screen; nothing when no screenshot can be had (the run then stops).
class ScreenObserving {
 public:
  virtual ~ScreenObserving() = default;
  virtual std::optional<AgentObservation> observe() = 0;
};

// Judges whether an executed action took effect; nothing when it cannot tell.
class ActionVerifying {
 public:
  virtual ~ActionVerifying() = default;
  virtual std::optional<ActionVerification> verify(const AgentAction& action, bool executed) = 0;
};

// Returns once the screen is stable after an action.
class StateSettling {
 public:
  virtual ~StateSettling() = default;
  virtual void settle(const AgentAction& after) = 0;
};

// Asks the user to approve one action with the gate's prompt; true to go ahead.
class ConfirmationProviding {
 public:
  virtual ~ConfirmationProviding() = default;
  virtual bool confirm(const std::string& prompt) = 0;
};

// The identity of the frontmost application (its WM_CLASS class), or nothing.
class FrontmostAppProviding {
 public:
  virtual ~FrontmostAppProviding() = default;
  virtual std::optional<std::string> frontmostBundleID() = 0;
};

}  // namespace kestrova
