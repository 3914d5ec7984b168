/*
 * Works toward one goal in repeated cycles of observing, planning and acting until something
 * finishes the run or the rounds are used up. ComputerUseAgent holds the shared seams and admits
 * one run at a time; each run gets its own AgentRun with the results, counters and feedback.
 * Control passes from runCycle to process to execute, and the Flow handed back says whether to
 * take the next action, observe again or stop. The latest outcome is kept in outcome_, which the
 * next planner call receives.
 */
#include "kit/agent/computer_use_agent.h"

#include <cmath>
#include <exception>
#include <optional>

#include "kit/agent/planning_error.h"
#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova {
namespace {

constexpr std::int64_t kMaximumRepeats = 3;
// Both retry limits leave out the first try: a planned action is executed at most 1 + 3 = 4 times,
// and the planner may fail recoverably 1 + 2 = 3 times in a row before the run ends.
constexpr std::int64_t kMaximumVerifyRetries = 3;
constexpr std::int64_t kMaximumPlannerRetries = 2;

constexpr std::string_view kAlreadyRunningNote = "an agent goal is already running";

// The last branch stands for Allow, so a new kind of decision needs a branch of its own or it
// would be reported as "allow".
std::string decisionText(const GateDecision& decision) {
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, GateDecision::DryRun>) {
          return "dry-run (" + d.preview + ")";
        } else if constexpr (std::is_same_v<T, GateDecision::NeedsConfirmation>) {
          return "needs-confirmation";
        } else if constexpr (std::is_same_v<T, GateDecision::Deny>) {
          return "deny (" + d.reason + ")";
        } else {
          return "allow";
        }
      },
      decision.value);
}

}  // namespace

// The state of one run; nothing survives it.
class AgentRun {
 public:
  // How processing one action (or one cycle) goes on.
  enum class Flow { nextAction, endCycle, finish };

  // Goal and context are held by reference and must outlive the run; ComputerUseAgent::run uses
  // the object up within one expression.
  AgentRun(ComputerUseAgent& agent, const std::string& goal, const std::vector<WindowInfo>& context,
           std::stop_token stop)
      : agent_(agent), goal_(goal), context_(context), stop_(std::move(stop)) {}

  std::vector<ActionResult> run(std::int64_t outerRounds) {
    agent_.gate_->reset();
    Log::agent().notice("agent run start: goal={} mode={}", Private{goal_}, rawValue(agent_.gate_->mode()));
    agent_.planner_->beginGoal(goal_);
    // Made after beginGoal, so a beginGoal that throws is not followed by endGoal.
    EndGoal endGoal{*agent_.planner_};
    for (std::int64_t cycle = 0; cycle < outerRounds; ++cycle) {
      // Both other flows lead to a new cycle. When the rounds run out, no closing result is added.
      if (runCycle() == Flow::finish) break;
    }
    endGoal.now();
    Log::agent().notice("agent run end: {} results, {} executed/attempted steps", results_.size(), stepsTaken_);
    send({AgentStep::Finished{stepsTaken_, static_cast<std::int64_t>(results_.size())}});
    return std::move(results_);
  }

 private:
  // Ends the planner's goal once, also when a seam throws out of the run.
  struct EndGoal {
    ActionPlanning& planner;
    bool ended = false;
    void now() {
      // Set before the call, so that an endGoal that throws is not called a second time by the
      // destructor.
      ended = true;
      planner.endGoal();
    }
    ~EndGoal() {
      if (ended) return;
      // The destructor gets here only while another exception unwinds the run; letting a second
      // one out would terminate the process.
      try {
        planner.endGoal();
      } catch (...) {
      }
    }
  };

  Flow runCycle() {
    if (agent_.gate_->isAborted()) return finishWith({false, false, std::string(ComputerUseAgent::kAbortedNote)});
    const auto observation = agent_.observer_->observe();
    // A missing observation ends the run at once; only planner failures are retried.
    if (!observation) return finishWith({false, false, "no observation available"});
    send({AgentStep::Observed{observation->pixelSize, static_cast<std::int64_t>(context_.size())}});

    std::vector<AgentAction> plan;
    try {
      plan = agent_.planner_->plan(goal_, *observation, context_, outcome_, stop_);
    } catch (const Cancelled&) {
      // A call the kill switch cut is the kill switch's end, not the task's.
      return finishWith({false, false, agent_.gate_->isAborted() ? std::string(ComputerUseAgent::kAbortedNote)
                                                                 : std::string("aborted (cancelled)")});
    } catch (const PlanningError& error) {
      return plannerFailed(error.what(), error.isRecoverable());
    } catch (const std::exception& error) {
      // Any other exception counts as not recoverable and ends the run on its first occurrence.
      return plannerFailed(error.what(), false);
    }
    // Only failures in a row count: after two failures, a plan and another failure, the last one
    // is retry 1 again.
    plannerRetries_ = 0;
    std::vector<std::string> previews;
    previews.reserve(plan.size());
    // The whole plan is reported before its first action is processed, including actions that may
    // never be reached.
    for (const auto& action : plan) previews.push_back(action.previewDescription());
    send({AgentStep::Planned{std::move(previews)}});
    // An empty plan finishes the run without adding a result.
    if (plan.empty()) return Flow::finish;

    for (const auto& action : plan) {
      const Flow flow = process(action);
      // Ending the cycle drops the rest of the plan too; the next cycle plans from a new
      // observation.
      if (flow != Flow::nextAction) return flow;
    }
    return Flow::endCycle;
  }

  Flow plannerFailed(const std::string& text, bool recoverable) {
    // A retry is simply the next cycle, so it uses up one of the outer rounds. With two rounds and
    // two recoverable failures the run ends by its round count, before the persistent-failure
    // result can be produced.
    if (recoverable && plannerRetries_ < kMaximumPlannerRetries) {
      ++plannerRetries_;
      outcome_ = OutcomeFeedback{"planner: " + text, false,
                                 "the previous plan failed (" + text +
                                     ") \u2014 re-observe and choose a valid action with coordinates INSIDE the "
                                     "captured screen",
                                 false, std::nullopt};
      send({AgentStep::PlannerFailed{text + " \u2014 retry " + std::to_string(plannerRetries_) + "/" +
                                     std::to_string(kMaximumPlannerRetries)}});
      Log::agent().notice("recoverable planner error (retry {}/{}) \u2014 re-observing", plannerRetries_,
                          kMaximumPlannerRetries);
      return Flow::endCycle;
    }
    send({AgentStep::PlannerFailed{text}});
    if (recoverable) {
      return finishWith({false, false,
                         "planner error: " + text + " (persistent after " + std::to_string(plannerRetries_) +
                             " retries)"});
    }
    return finishWith({false, false, "planner error: " + text});
  }

  Flow process(const AgentAction& action) {
    const std::string preview = action.previewDescription();
    // Read ahead of everything else, so a "done" that comes after an abort is still reported as
    // aborted.
    if (agent_.gate_->isAborted() || stop_.stop_requested()) {
      return finishWith({false, false, std::string(ComputerUseAgent::kAbortedNote)});
    }
    // Done ends the run without asking the gate and does not count as a step.
    if (const auto* done = std::get_if<AgentAction::Done>(&action.value)) {
      return finishWith({true, false, "done \u2014 " + done->reason});
    }

    // A wait neither counts nor breaks a series: click, wait, click is two repeats of the click.
    // The count runs on across cycles, and a different action restarts it at 1. Three equal
    // actions in a row are let through and the fourth stops the run.
    if (!std::holds_alternative<AgentAction::Wait>(action.value)) {
      if (lastAction_ == action) {
        ++repeatCount_;
      } else {
        lastAction_ = action;
        repeatCount_ = 1;
      }
      if (repeatCount_ > kMaximumRepeats) {
        send({AgentStep::Gated{preview, "no-progress stop"}});
        Log::agent().notice("no-progress stop: {} \u00D7{}", preview, repeatCount_);
        return finishWith({false, false,
                           "no progress \u2014 repeated " + preview + " \u00D7" + std::to_string(repeatCount_) +
                               " (target not responding)"});
      }
    }

    // Only the latest verified action is remembered. The skip costs no step and does not ask the
    // gate, but it comes after the repeat count, so a planner that keeps proposing a finished
    // action is still stopped at the fourth time. Another action that is processed in between
    // replaces or clears the memory, and the first one may then run again.
    if (lastVerifiedAction_ == action) {
      send({AgentStep::Gated{preview, "skip (already done)"}});
      results_.push_back({true, false, "already done (verified) \u2014 not repeated"});
      Log::agent().notice("dedup skip (verified already done): {}", preview);
      outcome_ = OutcomeFeedback{preview, false, "already completed earlier; its effect is present", true, std::nullopt};
      return Flow::nextAction;
    }

    const GateDecision decision = askGate(action, preview);
    if (const auto* dry = std::get_if<GateDecision::DryRun>(&decision.value)) {
      // Counted although nothing is executed, so the step count the gate receives keeps growing in
      // a dry run.
      ++stepsTaken_;
      const std::string note = "dry-run: " + dry->preview;
      Log::agent().notice("action: {} \u2192 {} ({})", preview, "no-op", note);
      results_.push_back({false, false, note});
      outcome_ = OutcomeFeedback{preview, false, note, std::nullopt, std::nullopt};
      lastVerifiedAction_.reset();
      return Flow::nextAction;
    }
    // A refusal ends the whole run, not just this action; no new plan is asked for.
    if (const auto* deny = std::get_if<GateDecision::Deny>(&decision.value)) {
      Log::agent().notice("denied: {} \u2014 {}", deny->reason, preview);
      return finishWith({false, false, deny->reason});
    }
    if (const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value)) {
      if (!agent_.confirmer_->confirm(ask->prompt)) {
        // The kill switch closes an open confirmation: that is no answer of the user's.
        if (agent_.gate_->isAborted() || stop_.stop_requested()) {
          return finishWith({false, false, std::string(ComputerUseAgent::kAbortedNote)});
        }
        Log::agent().notice("user declined: {}", preview);
        return finishWith({false, false, "declined: " + preview});
      }
    }
    return execute(action, preview);
  }

  Flow execute(const AgentAction& action, const std::string& preview) {
    // This first result is what the planner hears about even after retries, while results_
    // receives every attempt.
    const ActionResult first = agent_.executor_->execute(action);
    ++stepsTaken_;
    Log::agent().notice("action: {} \u2192 {} ({})", preview, first.executed ? "executed" : "no-op", first.note);
    results_.push_back(first);
    // Nothing was done, so there is nothing to settle or verify; the plan goes on with its next
    // action.
    if (!first.executed) {
      outcome_ = OutcomeFeedback{preview, false, first.note, std::nullopt, std::nullopt};
      lastVerifiedAction_.reset();
      return Flow::nextAction;
    }
    // Settling comes before verification, so the verifier is asked only after the settler has
    // returned.
    executed(action);
    std::int64_t verifyRetries = 0;
    std::optional<ActionVerification> verdict = agent_.verifier_->verify(action, true);

    while (true) {
      // No verdict is neither success nor failure: the plan goes on and the feedback leaves the
      // verification open. This can also happen after a retry.
      if (!verdict) {
        outcome_ = OutcomeFeedback{preview, first.executed, first.note, std::nullopt, std::nullopt};
        lastVerifiedAction_.reset();
        return Flow::nextAction;
      }
      // With a verdict that stays negative, the retries run 1, 2, 3 and the loop ends here with
      // four executions and four steps counted.
      if (verdict->confirmed || verifyRetries >= kMaximumVerifyRetries || agent_.gate_->isAborted()) break;
      ++verifyRetries;
      send({AgentStep::Verified{false, verdict->state + " \u2014 retry " + std::to_string(verifyRetries) + "/" +
                                           std::to_string(kMaximumVerifyRetries)}});
      // Every retry is judged anew, because the step count, the time and the frontmost application
      // may have changed since the last decision.
      const GateDecision decision = askGate(action, preview);
      const bool allowed = std::holds_alternative<GateDecision::Allow>(decision.value);
      const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value);
      // A dry run, a refusal or a declined confirmation leaves the verdict as it was.
      if (!allowed && !(ask && agent_.confirmer_->confirm(ask->prompt))) break;
      const ActionResult again = agent_.executor_->execute(action);
      ++stepsTaken_;
      results_.push_back(again);
      // A retry that was not executed leaves the pacing mark alone, yet the effect is verified
      // again below.
      if (again.executed) executed(action);
      verdict = agent_.verifier_->verify(action, true);
    }

    // Reports the final verdict; the negative ones before it were sent with their retry number.
    send({AgentStep::Verified{verdict->confirmed, verdict->state}});
    if (verdict->confirmed) {
      outcome_ = OutcomeFeedback{preview, first.executed, first.note, true, verdict->state};
      lastVerifiedAction_ = action;
      return Flow::nextAction;
    }
    Log::agent().notice("verify failed after {} retries \u2192 re-plan: {}", verifyRetries, preview);
    // The remaining actions are dropped, and the verdict's state tells the planner what was found
    // instead.
    outcome_ = OutcomeFeedback{preview, first.executed, first.note, false, verdict->state};
    lastVerifiedAction_.reset();
    return Flow::endCycle;
  }

  // Pacing (not for wait), the frontmost application, the gate, and the gated event.
  GateDecision askGate(const AgentAction& action, const std::string& preview) {
    // Pacing comes first because it may sleep: the application and the time read afterwards are
    // then those current at the decision.
    if (!std::holds_alternative<AgentAction::Wait>(action.value)) pace();
    auto bundleID = agent_.frontmost_->frontmostBundleID();
    const GateDecision decision = agent_.gate_->evaluate(action, GateContext{std::move(bundleID), stepsTaken_, now()});
    send({AgentStep::Gated{preview, decisionText(decision)}});
    return decision;
  }

  // Waits out the rest of the gate's minimum gap since the last executed action.
  void pace() {
    const std::int64_t minimumMs = agent_.gate_->minInterActionMs();
    // Before the first executed action there is no gap to keep.
    if (minimumMs <= 0 || !lastActionAt_) return;
    const TimePoint start = now();
    // With a minimum of 250 ms and 100 ms gone since the last action, about 150 ms are slept. Time
    // spent settling, verifying or planning counts toward the gap.
    const double remaining = static_cast<double>(minimumMs) / 1000 - toSeconds(start - *lastActionAt_);
    if (remaining <= 0) return;
    const auto nanoseconds = static_cast<Duration::rep>(std::trunc(remaining * 1e9));
    sleepUntil(*agent_.clock_, start + Duration(nanoseconds), stop_);
  }

  // After an execution that sent input: the pacing mark, then settling when it helps.
  void executed(const AgentAction& action) {
    // Taken before settling, so that the settling time is part of the gap.
    lastActionAt_ = now();
    if (action.benefitsFromSettle()) agent_.settler_->settle(action);
  }

  Flow finishWith(ActionResult result) {
    results_.push_back(std::move(result));
    return Flow::finish;
  }

  void send(AgentStep step) const {
    if (agent_.onStep_) agent_.onStep_(step);
  }

  TimePoint now() const { return agent_.clock_->now(); }

  ComputerUseAgent& agent_;
  const std::string& goal_;
  const std::vector<WindowInfo>& context_;
  std::stop_token stop_;

  std::vector<ActionResult> results_;
  // Differs from the number of results: a skipped action or a closing note adds a result but no
  // step.
  std::int64_t stepsTaken_ = 0;
  // Empty until an action or a recoverable planner failure sets it. It is overwritten, not
  // collected, so after a plan of three actions the planner hears of the last one only.
  std::optional<OutcomeFeedback> outcome_;
  // The latest action other than a wait, kept even when it was skipped or not executed.
  std::optional<AgentAction> lastAction_;
  std::int64_t repeatCount_ = 0;
  std::optional<AgentAction> lastVerifiedAction_;
  // Moved only by executions that reported they were carried out, so dry runs and no-ops do not
  // delay the next action.
  std::optional<TimePoint> lastActionAt_;
  std::int64_t plannerRetries_ = 0;
};

// The shared pointers are used during a run without a null check, so each of them must be set.
ComputerUseAgent::ComputerUseAgent(std::shared_ptr<ActionPlanning> planner, std::shared_ptr<ActionExecuting> executor,
                                   std::shared_ptr<SafetyGate> gate, std::shared_ptr<ScreenObserving> observer,
                                   std::shared_ptr<FrontmostAppProviding> frontmost,
                                   std::shared_ptr<ConfirmationProviding> confirmer,
                                   std::shared_ptr<ActionVerifying> verifier, std::shared_ptr<StateSettling> settler,
                                   std::shared_ptr<Clock> clock, StepHandler onStep)
    : planner_(std::move(planner)),
      executor_(std::move(executor)),
      gate_(std::move(gate)),
      observer_(std::move(observer)),
      frontmost_(std::move(frontmost)),
      confirmer_(std::move(confirmer)),
      verifier_(std::move(verifier)),
      settler_(std::move(settler)),
      clock_(std::move(clock)),
      onStep_(std::move(onStep)) {}

std::vector<ActionResult> ComputerUseAgent::run(const std::string& goal, const std::vector<WindowInfo>& context,
                                                std::int64_t outerRounds, std::stop_token stop) {
  // The exchange reads and sets the flag in one atomic step, so two threads cannot both enter. A
  // refused call returns before Release exists and so cannot clear the flag of the run in
  // progress.
  if (running_.exchange(true)) return {ActionResult::blocked(std::string(kAlreadyRunningNote))};
  struct Release {
    std::atomic<bool>& running;
    // Clears the flag after the run has returned or thrown, so an exception from a seam does not
    // block later runs.
    ~Release() { running = false; }
  } release{running_};
  return AgentRun(*this, goal, context, std::move(stop)).run(outerRounds);
}

}  // namespace kestrova
