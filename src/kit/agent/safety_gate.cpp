/*
 * Decides whether a proposed action may run, is only previewed, needs confirmation or is denied.
 * The checks run in a fixed order and the first that applies settles the answer. Policy, abort
 * flag and time of the last allowed action share one mutex, so each decision sees a single
 * consistent state. An abort denies everything until reset is called.
 */
#include "kit/agent/safety_gate.h"

#include "kit/support/log.h"

namespace kestrova {
namespace {

std::string confirmPrompt(const AgentAction& action) {
  std::string prompt = action.isDestructive() ? "\u26A0\uFE0F destructive \u2014 " : "";
  return prompt + "Allow: " + action.previewDescription() + "?";
}

bool isWaitOrDone(const AgentAction& action) {
  return std::holds_alternative<AgentAction::Wait>(action.value) ||
         std::holds_alternative<AgentAction::Done>(action.value);
}

}  // namespace

DefaultSafetyGate::DefaultSafetyGate(const SafetyPolicy& policy) : policy_(policy.validated()) {}

// Swaps only the policy: a tripped kill-switch stays tripped and the rate limit keeps its last
// time.
void DefaultSafetyGate::updatePolicy(const SafetyPolicy& policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy.validated();
}

SafetyPolicy DefaultSafetyGate::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

ExecutionMode DefaultSafetyGate::mode() const {
  std::lock_guard lock(mutex_);
  return policy_.mode;
}

std::int64_t DefaultSafetyGate::minInterActionMs() const {
  std::lock_guard lock(mutex_);
  return policy_.minInterActionMs;
}

GateDecision DefaultSafetyGate::evaluate(const AgentAction& action, const GateContext& context) {
  std::lock_guard lock(mutex_);
  if (aborted_) return GateDecision::deny("aborted (kill-switch)");
  // The caller counts the steps. With a limit of 20, the action at 19 steps taken passes this
  // check and the one at 20 is denied.
  if (context.stepsTaken >= policy_.maxStepsPerGoal) {
    return GateDecision::deny("step limit reached (" + std::to_string(policy_.maxStepsPerGoal) + ")");
  }
  // Waiting and finishing touch no app, so they skip the allowlist, rate limit and confirmation,
  // and do not restart the rate-limit interval.
  if (isWaitOrDone(action)) {
    if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.previewDescription());
    return GateDecision::allow();
  }
  if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.previewDescription());

  const auto* raise = std::get_if<AgentAction::RaiseWindow>(&action.value);
  // Raising a window is judged by the app that owns the window, not by the one in front at the
  // moment.
  const std::optional<std::string>& target = raise ? raise->window.bundleID : context.frontmostBundleID;
  if (!target) return GateDecision::deny("app not on allowlist (unknown)");
  if (!policy_.allowedBundleIDs.contains(*target)) return GateDecision::deny("app not on allowlist (" + *target + ")");

  const bool destructive = action.isDestructive();
  if (destructive && !policy_.allowDestructive) return GateDecision::deny("destructive actions disabled");

  if (lastActionAt_) {
    const double elapsedMs = toSeconds(context.now - *lastActionAt_) * 1000;
    // The bound is strict: with a minimum of 200 ms, 199 ms is denied and 200 ms passes. The first
    // action after construction or reset has no predecessor and is not limited.
    if (elapsedMs < static_cast<double>(policy_.minInterActionMs)) {
      return GateDecision::deny("rate limited (<" + std::to_string(policy_.minInterActionMs) + "ms)");
    }
  }

  if (policy_.mode == ExecutionMode::confirmEach) return GateDecision::needsConfirmation(confirmPrompt(action));
  // A destructive action gets this far only if the policy permits it, and even then it needs
  // confirmation.
  if (destructive || policy_.confirmation == ConfirmationPolicy::everyAction) {
    return GateDecision::needsConfirmation(confirmPrompt(action));
  }
  // Denials return before this point, so repeated refused attempts do not lengthen the wait.
  lastActionAt_ = context.now;
  return GateDecision::allow();
}

void DefaultSafetyGate::abort(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  Log::agent().notice("kill-switch tripped: {}", reason);
}

bool DefaultSafetyGate::isAborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void DefaultSafetyGate::reset() {
  std::lock_guard lock(mutex_);
  aborted_ = false;
  lastActionAt_.reset();
}

}  // namespace kestrova
