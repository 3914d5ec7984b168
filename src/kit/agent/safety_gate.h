#pragma once
// The per-action safety decision: every action the agent is about to perform is asked
// about first, and the answer is a preview, a question for the user, a refusal with its
// reason, or a go-ahead. The gate never performs input and never waits; pacing,
// confirmation and execution belong to its caller.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kit/agent/safety_policy.h"
#include "kit/agent_actions/agent_action.h"
#include "kit/support/clock.h"

namespace kestrova {

struct GateContext {
  std::optional<std::string> frontmostBundleID;  // absent when the caller cannot tell
  std::int64_t stepsTaken = 0;                   // steps already taken for the goal
  TimePoint now;                                 // the caller's clock

  bool operator==(const GateContext&) const = default;
};

struct GateDecision {
  // Record the preview, perform nothing.
  struct DryRun {
    std::string preview;
    bool operator==(const DryRun&) const = default;
  };
  // Ask the user with the prompt; perform only on approval.
  struct NeedsConfirmation {
    std::string prompt;
    bool operator==(const NeedsConfirmation&) const = default;
  };
  struct Deny {
    std::string reason;
    bool operator==(const Deny&) const = default;
  };
  struct Allow {
    bool operator==(const Allow&) const = default;
  };

  std::variant<DryRun, NeedsConfirmation, Deny, Allow> value;

  static GateDecision dryRun(std::string preview) { return {DryRun{std::move(preview)}}; }
  static GateDecision needsConfirmation(std::string prompt) { return {NeedsConfirmation{std::move(prompt)}}; }
  static GateDecision deny(std::string reason) { return {Deny{std::move(reason)}}; }
  static GateDecision allow() { return {Allow{}}; }

  bool operator==(const GateDecision&) const = default;
};

// The gate the agent loop depends on. Every member may be called from any thread;
// abort() is the kill switch, callable at any time (for example from the main thread
// while a goal runs on a background task).
class SafetyGate {
 public:
  virtual ~SafetyGate() = default;
  virtual ExecutionMode mode() const = 0;
  virtual std::int64_t minInterActionMs() const = 0;
  virtual GateDecision evaluate(const AgentAction& action, const GateContext& context) = 0;
  // From now on every evaluation is denied "aborted (kill-switch)" until reset().
  virtual void abort(const std::string& reason) = 0;
  virtual bool isAborted() const = 0;
  // Clears the kill switch and forgets the last automatic action.
  virtual void reset() = 0;
};

// The one gate. Shared by its agent and whoever holds the kill switch (hold it in a
// std::shared_ptr); one lock guards the policy, the last automatic action and the abort
// flag, and is never held while calling out of the gate or logging.
class DefaultSafetyGate final : public SafetyGate {
 public:
  // Keeps the policy's validated() copy.
  explicit DefaultSafetyGate(const SafetyPolicy& policy);

  // Takes effect at the next evaluation; the abort flag and the pacing stay.
  void updatePolicy(const SafetyPolicy& policy);
  SafetyPolicy policy() const;

  ExecutionMode mode() const override;
  std::int64_t minInterActionMs() const override;
  // In order, the first that decides: aborted; step limit; wait and done (a preview in
  // a dry run, else allowed without the later tests); dry run; target application on
  // the allowlist (a raised window's own class, else the frontmost one); destructive
  // actions disabled; pacing since the last automatic allow; confirmation by mode and
  // policy, else allow (which alone moves the pacing mark).
  GateDecision evaluate(const AgentAction& action, const GateContext& context) override;
  // Logs "kill-switch tripped: <reason>" to the agent log once the flag is set.
  void abort(const std::string& reason) override;
  bool isAborted() const override;
  void reset() override;

 private:
  mutable std::mutex mutex_;
  SafetyPolicy policy_;
  std::optional<TimePoint> lastActionAt_;
  bool aborted_ = false;
};

}  // namespace kestrova
