#pragma once
// Self-consistency over any planner: asks the base planner for several proposals for
// the same step, one after another, and lets a decider pick one. Progress goes to an
// optional callback, called synchronously from inside plan() in event order; it must
// not block.
//
// Shares its base planner and decider with whoever built them; holds no state that
// changes, so calls may come from any thread and may overlap as far as the base
// planner allows. Nothing is logged here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kit/agent/agent_seams.h"

namespace kestrova {

// Chooses one plan among the proposals of one step (in sampling order). Synchronous;
// cannot fail.
class PlanDeciding {
 public:
  virtual ~PlanDeciding() = default;
  virtual std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& proposals) const = 0;
};

// Votes by the preview of each non-empty proposal's first action (exact text; later
// actions play no part). The most frequent key wins, a tie goes to the key proposed
// first, and the earliest proposal with the winning key is returned whole. With no
// non-empty proposal: the first proposal, or nothing.
class MajorityVotePlanDecider final : public PlanDeciding {
 public:
  std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& proposals) const override;
};

// One progress event of a deliberating step.
struct DeliberationStep {
  // After each sample: the preview of the proposal's first action, "(none)" for an
  // empty proposal, "(sample failed)" for a sample that threw.
  struct Proposed {
    std::int64_t index = 0;
    std::string action;
    bool operator==(const Proposed&) const = default;
  };
  // After the vote: the chosen plan's first action ("(none)" when empty) and the
  // number of proposals voted on.
  struct Decided {
    std::string action;
    std::int64_t from = 0;
    bool operator==(const Decided&) const = default;
  };

  std::variant<Proposed, Decided> value;

  bool operator==(const DeliberationStep&) const = default;
};

class DeliberatingPlanner final : public ActionPlanning {
 public:
  using StepCallback = std::function<void(const DeliberationStep&)>;

  // Samples below 1 count as 1; no decider means a majority vote.
  DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                      std::shared_ptr<const PlanDeciding> decider, StepCallback onStep = {});

  std::int64_t samples() const { return samples_; }

  void beginGoal(const std::string& goal) override { base_->beginGoal(goal); }
  void endGoal() override { base_->endGoal(); }
  void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) override {
    base_->idleSweep(policy, now);
  }

  using ActionPlanning::plan;
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, std::stop_token stop) override;
  // One sample: the base planner's answer or error, no events. Several: every sample in
  // turn; a failed sample is skipped (the last error is thrown when none succeeded);
  // Cancelled ends the step at once, undecided.
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, const std::optional<OutcomeFeedback>& outcome,
                                std::stop_token stop) override;

 private:
  void send(DeliberationStep step) const;

  const std::shared_ptr<ActionPlanning> base_;
  const std::int64_t samples_;
  const std::shared_ptr<const PlanDeciding> decider_;
  const StepCallback onStep_;
};

}  // namespace kestrova
