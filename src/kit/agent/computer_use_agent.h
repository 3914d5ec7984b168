#pragma once
// The agent loop: carries one goal from the screen to synthesized input and back. Each
// cycle observes the screen and asks the planner for actions; each action passes the
// repeat check, the skip of actions already verified, pacing and the safety gate, is
// confirmed by the user when the gate asks, executed, settled and verified (re-executed
// up to 3 times while the verifier says it did not take effect). Every stage is reported
// through the optional step handler and logged to the agent log (the goal as private).
//
// A step is one executor call (re-executions included) or one action the gate turned
// into a dry-run no-op; the gate sees the count, so its step limit also ends a dry run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/agent/agent_seams.h"
#include "kit/agent/safety_gate.h"
#include "kit/support/clock.h"

namespace kestrova {

class ComputerUseAgent {
 public:
  // Called synchronously from the run, on the thread that runs it, in event order;
  // must not block.
  using StepHandler = std::function<void(const AgentStep&)>;

  // The note of a run the kill switch or its stop ended.
  static constexpr std::string_view kAbortedNote = "aborted (kill-switch)";

  // Shares every seam with whoever made it; nothing here changes after construction.
  // The clock gives the gate's time and measures the pacing between actions, which is
  // the one wait of the loop's own. `onStep` may be empty.
  ComputerUseAgent(std::shared_ptr<ActionPlanning> planner, std::shared_ptr<ActionExecuting> executor,
                   std::shared_ptr<SafetyGate> gate, std::shared_ptr<ScreenObserving> observer,
                   std::shared_ptr<FrontmostAppProviding> frontmost, std::shared_ptr<ConfirmationProviding> confirmer,
                   std::shared_ptr<ActionVerifying> verifier, std::shared_ptr<StateSettling> settler,
                   std::shared_ptr<Clock> clock, StepHandler onStep);

  // Runs `goal` for at most `outerRounds` cycles (a negative count counts as 0) and
  // returns the results in the order they were produced; the last one says how the run
  // ended. Never fails. Blocks the calling thread (a background task, never the main
  // thread); `context` goes unchanged to every planner call.
  //
  // The kill switch is the gate's abort(): read at the start of each cycle, before each
  // action and before each verification retry, never interrupting a seam call. `stop`
  // goes to the planner and is read before each action; a pacing sleep it cuts short is
  // not an error. A planner call cut while the gate is aborted, and a confirmation that
  // answers no while the gate is aborted or `stop` is requested (the kill switch closed
  // it), end the run "aborted (kill-switch)"; a planner call cancelled otherwise ends it
  // "aborted (cancelled)".
  //
  // One run at a time: a run started while another is in progress returns the single
  // result (false, false, "an agent goal is already running") and touches neither the
  // gate nor any seam nor the step handler.
  std::vector<ActionResult> run(const std::string& goal, const std::vector<WindowInfo>& context,
                                std::int64_t outerRounds, std::stop_token stop = {});

 private:
  friend class AgentRun;

  std::shared_ptr<ActionPlanning> planner_;
  std::shared_ptr<ActionExecuting> executor_;
  std::shared_ptr<SafetyGate> gate_;
  std::shared_ptr<ScreenObserving> observer_;
  std::shared_ptr<FrontmostAppProviding> frontmost_;
  std::shared_ptr<ConfirmationProviding> confirmer_;
  std::shared_ptr<ActionVerifying> verifier_;
  std::shared_ptr<StateSettling> settler_;
  std::shared_ptr<Clock> clock_;
  StepHandler onStep_;
  std::atomic<bool> running_{false};
};

}  // namespace kestrova
