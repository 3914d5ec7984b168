#pragma once
// The agent feature's runtime: assembles the planner, the locators, the gate and the task
// orchestration from the configuration (again on every apply, for the next goal) and runs
// goals, screen inventories and inventory commands over the edition's seams.
//
// One goal or inventory command runs at a time; another asked for meanwhile ends at once
// with "an agent goal is already running". Each run has its own safety gate, stop token
// and input audit log, dropped when it ends. abort() trips the running gate's kill
// switch and requests the run's stop: a model call in flight is cut, an open
// confirmation closes as refused, the executor posts no further event, and no action
// starts after abort() returns. A goal's own cancel token does the same for that goal,
// also when it is requested before the goal's run has begun: the run then ends as
// aborted before it raises a window, asks a model or posts anything.
//
// Which goals go through the window orchestration: a goal that names an open window (its
// application or a word of its title, whole words, case and accents folded) and does not
// ask for the frontmost window's snap, maximize or minimize; the orchestrator raises the
// best match first and tries at most three. Every other goal runs on the screen as it is.
//
// start/stop/apply: main thread. runGoal, screenInventory and
// performScreenInventoryCommand block: background tasks only. abort(): any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kit/agent_runtime/agent_runtime_seams.h"
#include "kit/agent_runtime/run_stop.h"
#include "kit/features/agent_controlling.h"

namespace kestrova {

class DefaultSafetyGate;
class LocateAnythingRunning;

// The parts built from one configuration; never changed once built.
struct AgentAssembly {
  AgentConfiguration configuration;
  std::shared_ptr<ActionPlanning> planner;  // always present; unavailable without a transport
  std::shared_ptr<LocateAnythingRunning> inventoryRunner;  // null without a grounding endpoint
  std::string inventoryProblem;  // without a runner: why, in words for the user
  std::string plannerTransportLabel;  // empty without a transport
};

class AgentRuntime final : public AgentControlling {
 public:
  static constexpr std::int64_t kInventoryBatchSize = 8;
  static constexpr std::int64_t kMaxWindowPasses = 3;

  AgentRuntime(const Configuration& configuration, AgentRuntimeSeams seams);
  ~AgentRuntime() override;

  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;

  using AgentControlling::runGoal;
  AgentGoalOutcome runGoal(const std::string& goal, std::stop_token cancel) override;
  // Throws ScreenInventoryFailure naming the planner's backend and what failed there: no
  // usable endpoint, no capture, the LocateAnything model's error, or no item found (the
  // empty inventory still becomes the one inventory commands act on), the model asked
  // named by its id. `stop` cuts the scan: Cancelled, and no request starts after it.
  using AgentControlling::screenInventory;
  std::shared_ptr<const ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                                 const ProgressHandler& onProgress,
                                                                 std::stop_token stop) override;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command) override;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             ScreenInventoryCommandExecution execution) override;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& in,
                                             ScreenInventoryCommandExecution execution) override;
  void abort() override;

  // What the next goal will run with.
  std::shared_ptr<const AgentAssembly> assembly() const;

  // The parts of one configuration over the given seams; model calls end with `stop`.
  static std::shared_ptr<const AgentAssembly> assemble(const AgentConfiguration& configuration,
                                                       const AgentRuntimeSeams& seams,
                                                       const std::shared_ptr<const RunStop>& stop);

 private:
  struct Run;
  // The outcome carries the policy's mode unless another run was in progress.
  AgentGoalOutcome runExclusive(const std::string& goal, const SafetyPolicy& policy,
                                         std::shared_ptr<ActionPlanning> planner, bool mayOrchestrate,
                                         std::int64_t rounds, std::shared_ptr<ScreenObserving> observer,
                                         std::stop_token cancel = {});
  // Trips the run's kill switch and requests its stop.
  void abortRun(Run& run);

  const AgentRuntimeSeams seams_;
  const std::shared_ptr<RunStop> stop_ = std::make_shared<RunStop>();
  mutable std::mutex mutex_;
  std::shared_ptr<const AgentAssembly> assembly_;
  std::shared_ptr<Run> run_;
  std::shared_ptr<const ScreenInventorySnapshot> lastInventory_;
  std::atomic<bool> busy_{false};
};

}  // namespace kestrova
