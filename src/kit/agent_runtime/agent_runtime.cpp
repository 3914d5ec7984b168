/*
 * Assembles the agent's planner from the configuration and runs goals, screen scans and single
 * screen-item commands with it. An assembly is built whole and then swapped in under the mutex;
 * each operation takes its own pointer to it, so new settings do not disturb work under way. Goals
 * and item commands both go through runExclusive(), which admits one run at a time and hands the
 * same stop to the gate, the confirmer and the loop. abort() trips that stop, which the model
 * transports are linked to as well. The mutex guards the assembly, the current run and the last
 * inventory, while busy_ alone decides who may run.
 */
#include "kit/agent_runtime/agent_runtime.h"

#include <exception>
#include <utility>

#include "kit/agent/computer_use_agent.h"
#include "kit/agent/deliberating_planner.h"
#include "kit/agent/grounded_planner.h"
#include "kit/agent/planner_adapters.h"
#include "kit/agent/safety_gate.h"
#include "kit/agent/screen_inventory_action.h"
#include "kit/agent/scripted_agent_seams.h"
#include "kit/agent/vlm_planner.h"
#include "kit/agent_runtime/goal_windows.h"
#include "kit/agent_runtime/model_grounding.h"
#include "kit/grounding/locate_anything_locator.h"
#include "kit/grounding/screen_inventory_scanner.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/grounding/transport_locate_anything_runner.h"
#include "kit/http/api_key_rule.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/openai_inference_transport.h"
#include "kit/models/vision_model_catalog.h"
#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova {
namespace {

constexpr std::string_view kAlreadyRunning = "an agent goal is already running";
constexpr double kRequestTimeoutSeconds = 120;
constexpr int kCoarseGrid = 3;

using Backend = VLMPlannerConfiguration::Backend;

// The endpoint's transport under the key and loopback rules: a local server must be on
// this computer, and no endpoint is used over a scheme a key may not travel on.
std::shared_ptr<InferenceTransport> apiTransport(const VLMPlannerConfiguration& planner, const std::string& model,
                                                 const AgentRuntimeSeams& seams, const std::string& label) {
  const APIEndpointConfig& api = planner.api;
  const auto url = api.url();
  // Null means the endpoint cannot be used, without saying why. endpointProblem() finds the words
  // for it, so a condition added here needs its counterpart there.
  if (!seams.http || !url || api.baseURL.empty() || !api.schemeIsSafe() || model.empty()) return nullptr;
  // The on-device backend counts as local too. That matters for the LocateAnything model, which is
  // asked at this endpoint even when the planner itself runs on the device.
  const bool local = planner.backend != Backend::remoteAPI;
  if (local && !api.isOnThisComputer()) return nullptr;
  OpenAICompatibleClient client(api.baseURL, api.runtimeKey(!local), kRequestTimeoutSeconds, seams.http);
  return std::make_shared<OpenAIInferenceTransport>(std::move(client), model, label);
}

std::shared_ptr<InferenceTransport> plannerTransport(const VLMPlannerConfiguration& planner,
                                                     const AgentRuntimeSeams& seams) {
  // Null when there is no factory for on-device transports; assemble() then puts an
  // AbsentTransport in its place.
  if (planner.backend == Backend::mlx)
    return seams.localTransports ? seams.localTransports(planner.modelID, ModelModality::planner) : nullptr;
  // The endpoint's own model name wins over modelID. plannerProblem() chooses the same way, so
  // that its text speaks of the model that would have been asked.
  const std::string model = planner.api.model.empty() ? planner.modelID : planner.api.model;
  return apiTransport(planner, model, seams, planner.backend == Backend::localAPI ? "local-planner" : "remote-planner");
}

// Stands in for a backend this computer does not have: never available, so the planner
// reports it unavailable, with what is missing, without sending anything.
class AbsentTransport final : public InferenceTransport {
 public:
  explicit AbsentTransport(std::string reason) : reason_(std::move(reason)) {}
  std::string label() const override { return "none"; }
  // Reached only by a caller that did not ask isAvailable() first. It throws so that no empty
  // answer can pass for a model's reply.
  WireResponse infer(const WireRequest&) override { throw Error("no planner model is available"); }
  bool isAvailable() override { return false; }
  std::string unavailableReason() const override { return reason_; }

 private:
  std::string reason_;
};

std::string_view backendName(Backend backend) {
  switch (backend) {
    case Backend::mlx: return "On-device";
    case Backend::localAPI: return "Local API";
    case Backend::remoteAPI: return "Remote API";
  }
  return "On-device";
}

// What is wrong with the planner's endpoint for asking `model` there ("no endpoint address
// is set"), or empty when nothing is. The address as a log may show it: no password, at
// most 256 bytes.
std::string endpointProblem(const VLMPlannerConfiguration& planner, const AgentRuntimeSeams& seams,
                            const std::string& model, std::string_view noModel) {
  // The first thing missing is the one reported, so the order of the tests matters: an empty
  // address is said to be unset before it could be called unreadable.
  const APIEndpointConfig& api = planner.api;
  // The texts below use this form and not the raw address, because they end up in errors.
  const std::string address = APIKeyRule::loggable(api.baseURL);
  if (!seams.http) return "this build makes no requests to model endpoints";
  if (api.baseURL.empty()) return "no endpoint address is set";
  if (!api.url()) return "its address \"" + address + "\" cannot be read";
  if (model.empty()) return std::string(noModel);
  if (planner.backend != Backend::remoteAPI && !APIEndpointConfig::isLoopbackHost(api.baseURL)) {
    return "its address " + address + " is not on this computer";
  }
  if (!api.schemeIsSafe()) return "its address " + address + " cannot be used";
  return {};
}

// Why the planner has no transport, as its error says it: the endpoint and what it lacks.
std::string plannerProblem(const VLMPlannerConfiguration& planner, const AgentRuntimeSeams& seams) {
  // There is no endpoint to find fault with here, so AbsentTransport is given an empty reason.
  if (planner.backend == Backend::mlx) return {};
  const std::string model = planner.api.model.empty() ? planner.modelID : planner.api.model;
  const std::string problem = endpointProblem(planner, seams, model, "no model is named");
  if (problem.empty()) return {};
  return "the Agent Planner's endpoint (" + std::string(backendName(planner.backend)) + ") is not usable: " + problem +
         "; set it in Settings > Models";
}

// Why the screen inventory has no LocateAnything runner: what is wrong with the planner's
// endpoint, where that model is asked.
std::string inventoryEndpointProblem(const VLMPlannerConfiguration& planner, const AgentRuntimeSeams& seams) {
  // Checked with the grounding model's id, not the planner's: an endpoint may name a planner model
  // and still lack this one.
  std::string problem = endpointProblem(planner, seams, planner.groundingModelID, "no LocateAnything model is named");
  // Called once the runner could not be made, so a text is owed even if endpointProblem() finds
  // nothing to name.
  if (problem.empty()) problem = "its address " + APIKeyRule::loggable(planner.api.baseURL) + " cannot be used";
  return "Screen inventory could not start: it asks the LocateAnything model at the Agent Planner's endpoint (" +
         std::string(backendName(planner.backend)) + "), and " + problem +
         ". Check the Agent Planner's endpoint in Settings > Models.";
}

// An explicit on or off settles it without the catalog. In automatic mode the catalog entry
// decides, and a model without an entry counts as having no native tools.
bool usesNativeTools(const VLMPlannerConfiguration& planner) {
  switch (planner.nativeTools) {
    case VLMPlannerConfiguration::NativeToolsMode::on:
      return true;
    case VLMPlannerConfiguration::NativeToolsMode::off:
      return false;
    case VLMPlannerConfiguration::NativeToolsMode::auto_:
      break;
  }
  const auto spec = VLMModelCatalog::spec(planner.modelID, ModelModality::planner);
  return spec && spec->supportsNativeTools;
}

// Hands the loop's confirmations to the edition's confirmer with the run's stop.
class RunConfirmer final : public ConfirmationProviding {
 public:
  RunConfirmer(std::shared_ptr<AgentConfirming> confirmer, std::stop_token stop)
      : confirmer_(std::move(confirmer)), stop_(std::move(stop)) {}
  bool confirm(const std::string& prompt) override {
    // Without anyone to ask the answer is no, and after a stop the user is not asked at all.
    if (!confirmer_ || stop_.stop_requested()) return false;
    // The stop is looked at again because the user may take a while: a yes that comes after an
    // abort counts as a no.
    return confirmer_->confirm(prompt, stop_) && !stop_.stop_requested();
  }

 private:
  std::shared_ptr<AgentConfirming> confirmer_;
  std::stop_token stop_;
};

// Replays the windows runExclusive() has already found, so the orchestrator works on exactly those
// and does not search a second time. The query is ignored.
class FixedWindows final : public WindowLocating {
 public:
  explicit FixedWindows(std::vector<LocatedWindow> windows) : windows_(std::move(windows)) {}
  std::vector<LocatedWindow> locate(const std::string&, std::int64_t limit) override {
    // The cut is made on a copy, so a later call starts from the full list. A limit of 2 keeps the
    // first two, 0 keeps none and a negative one keeps all.
    auto out = windows_;
    if (limit >= 0 && out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
  }

 private:
  std::vector<LocatedWindow> windows_;
};

// A run's gate: the policy's gate, aborted also once the run's stop is requested. The
// loop resets its gate when it starts, and again for each window it tries; the run's stop
// is the kill switch that no reset undoes.
class RunGate final : public SafetyGate {
 public:
  RunGate(const SafetyPolicy& policy, std::stop_token stop) : inner_(policy), stop_(std::move(stop)) {}

  ExecutionMode mode() const override { return inner_.mode(); }
  std::int64_t minInterActionMs() const override { return inner_.minInterActionMs(); }
  GateDecision evaluate(const AgentAction& action, const GateContext& context) override {
    // Asked before the inner gate, so a requested stop outweighs whatever the policy would say.
    // The note is the same one a goal gets that was cancelled before it began.
    if (stop_.stop_requested()) return GateDecision::deny(std::string(ComputerUseAgent::kAbortedNote));
    return inner_.evaluate(action, context);
  }
  void abort(const std::string& reason) override { inner_.abort(reason); }
  bool isAborted() const override { return inner_.isAborted() || stop_.stop_requested(); }
  void reset() override { inner_.reset(); }

 private:
  DefaultSafetyGate inner_;
  const std::stop_token stop_;
};

}  // namespace

// What an abort has to reach of the run in progress. The gate and the stop are filled in before
// run_ points here, so abortRun() finds both set.
struct AgentRuntime::Run {
  std::shared_ptr<RunGate> gate;
  std::stop_token stop;
  // The goal's own stop and the tray's abort both trip the switch; it is tripped once.
  std::atomic<bool> tripped{false};
};

// Members are initialised in the order the class declares them, whatever this list says, so seams_
// and stop_ must be declared ahead of assembly_, which is built from them.
AgentRuntime::AgentRuntime(const Configuration& configuration, AgentRuntimeSeams seams)
    : seams_(std::move(seams)), assembly_(assemble(configuration.agent, seams_, stop_)) {}

// abort() asks the run to stop but does not wait for it, and a run uses members until it returns.
// The owner therefore has to let a running goal return before destroying the runtime.
AgentRuntime::~AgentRuntime() { abort(); }

// There is nothing to bring up: the constructor has already built the assembly.
bool AgentRuntime::start() { return true; }

// Ends the current work only. The next goal renews the stop, so the runtime can be used again
// afterwards.
void AgentRuntime::stop() { abort(); }

void AgentRuntime::apply(const Configuration& configuration) {
  // Built before the lock is taken, so the mutex is held for the swap alone. A goal already
  // running keeps the planner and policy it started with.
  auto next = assemble(configuration.agent, seams_, stop_);
  std::lock_guard lock(mutex_);
  assembly_ = std::move(next);
}

std::shared_ptr<const AgentAssembly> AgentRuntime::assembly() const {
  std::lock_guard lock(mutex_);
  return assembly_;
}

std::shared_ptr<const AgentAssembly> AgentRuntime::assemble(const AgentConfiguration& configuration,
                                                            const AgentRuntimeSeams& seams,
                                                            const std::shared_ptr<const RunStop>& stop) {
  auto out = std::make_shared<AgentAssembly>();
  // Everything below reads this validated copy, so blank ids and out-of-range limits have been
  // replaced by the time they reach a transport or a planner.
  out->configuration = configuration.validated();
  const VLMPlannerConfiguration& planner = out->configuration.vlmPlanner;

  std::shared_ptr<InferenceTransport> transport = plannerTransport(planner, seams);
  // Read before the wrapping below, so it names the real transport. With none, the label keeps its
  // initial value.
  if (transport) out->plannerTransportLabel = transport->label();
  // From here on the transport is not null. A missing backend does not make the assembly fail; it
  // shows up when the planner is asked for a step.
  transport = transport ? std::make_shared<StopLinkedTransport>(transport, stop)
                        : std::static_pointer_cast<InferenceTransport>(
                              std::make_shared<AbsentTransport>(plannerProblem(planner, seams)));

  // The LocateAnything model answers at the planner's endpoint; on-device planners have
  // no endpoint, so the endpoint must then be on this computer.
  std::shared_ptr<InferenceTransport> grounding =
      apiTransport(planner, planner.groundingModelID, seams, "locate-anything");
  // Exactly one of the runner and the problem text is set, whether or not the planner is grounded.
  // screenInventory() relies on this when it throws the text for want of a runner.
  if (grounding) {
    out->inventoryRunner = std::make_shared<TransportLocateAnythingRunner>(
        std::make_shared<StopLinkedTransport>(grounding, stop));
  } else {
    out->inventoryProblem = inventoryEndpointProblem(planner, seams);
  }

  if (planner.grounded) {
    std::shared_ptr<RegionLocating> locator;
    // Without a runner the locateAnything setting cannot be followed, and targets are located
    // through the planner's own transport instead.
    if (planner.groundingBackend == VLMPlannerConfiguration::GroundingBackend::locateAnything && out->inventoryRunner) {
      locator = std::make_shared<LocateAnythingLocator>(out->inventoryRunner);
    } else {
      auto vlm = std::make_shared<TransportRegionVLM>(transport, planner.maxTokens);
      locator = std::make_shared<CoarseToFineLocator>(vlm, seams.tiles, kCoarseGrid);
    }
    out->planner = std::make_shared<GroundedPlanner>(
        std::make_shared<TransportActionTyper>(transport, planner.maxTokens), locator, LocateBudget());
  } else {
    // The configured prompt as it is: the native-tool adapter puts its tool-calling
    // instruction in front of it itself.
    std::shared_ptr<const ModelAdapter> adapter;
    if (usesNativeTools(planner)) {
      adapter = std::make_shared<NativeToolPlannerAdapter>();
    } else {
      adapter = std::make_shared<JSONToolPlannerAdapter>();
    }
    out->planner = std::make_shared<VLMPlanner>(transport, adapter, planner.coordinateSpace(), planner.maxTokens,
                                                planner.systemPrompt, planner.conversational);
  }
  // Wraps whichever planner was built above. One sample leaves it bare, and validated() has
  // already limited the number to 8.
  if (planner.deliberateSamples > 1)
    out->planner = std::make_shared<DeliberatingPlanner>(out->planner, planner.deliberateSamples, nullptr);
  return out;
}

AgentGoalOutcome AgentRuntime::runGoal(const std::string& goal, std::stop_token cancel) {
  // Taken once, so the policy, the planner and the step limit come from the same settings even if
  // apply() runs in between.
  const auto parts = assembly();
  return runExclusive(goal, parts->configuration.policy, parts->planner, true,
                      parts->configuration.policy.maxStepsPerGoal, seams_.observer, std::move(cancel));
}

// Runs on the calling thread until the goal ends. A second call meanwhile does not queue: it
// returns at once with a result that says so and with no execution mode.
AgentGoalOutcome AgentRuntime::runExclusive(const std::string& goal, const SafetyPolicy& policy,
                                            std::shared_ptr<ActionPlanning> planner, bool mayOrchestrate,
                                            std::int64_t rounds, std::shared_ptr<ScreenObserving> observer,
                                            std::stop_token cancel) {
  const AgentGoalOutcome aborted{{ActionResult{false, false, std::string(ComputerUseAgent::kAbortedNote)}},
                                 policy.mode};
  // Looked at before busy_ is claimed, so a goal that was cancelled early leaves no trace, not
  // even for a moment.
  if (cancel.stop_requested()) return aborted;
  // The exchange tests and sets in one step, so of two simultaneous callers just one gets through.
  // The Release guard comes after it; otherwise a refused call would clear the flag of the run in
  // progress.
  if (busy_.exchange(true)) return {{ActionResult{false, false, std::string(kAlreadyRunning)}}, std::nullopt};
  // Works on each way out, exceptions included. run_ is cleared before busy_: the other way round,
  // a new run could store its own run_ and lose it to this reset.
  struct Release {
    AgentRuntime& self;
    ~Release() {
      {
        std::lock_guard lock(self.mutex_);
        self.run_.reset();
      }
      self.busy_ = false;
    }
  } release{*this};

  auto run = std::make_shared<Run>();
  {
    // The new stop, the gate and run_ change under one lock, so abort() cannot meet a run that
    // lacks its gate or that holds an earlier run's stop.
    std::lock_guard lock(mutex_);
    run->stop = stop_->renew();
    run->gate = std::make_shared<RunGate>(policy, run->stop);
    run_ = run;
  }
  // The caller's stop of this goal is this run's abort, also when it came before the run
  // renewed its own stop: then nothing starts.
  const std::stop_callback onCancel(cancel, [this, run] { abortRun(*run); });
  // If the caller's stop was requested by now, constructing onCancel has already called
  // abortRun(), and this test catches it. onCancel is also destroyed before the Release guard
  // acts, so a late cancel of this goal cannot trip the shared stop of the next one.
  if (run->stop.stop_requested()) return aborted;
  const auto clock = seams_.clock;
  // Each run gets a log of its own, which holds a copy of the clock pointer and so does not depend
  // on this function's variables.
  auto log = std::make_shared<InputAuditLog>([clock] { return clock->now(); });
  if (seams_.beginRun) seams_.beginRun(log, run->stop);
  // Declared after beginRun is called, so the early returns above do not trigger endRun. Being the
  // last guard, it acts first on the way out: endRun is over before busy_ lets another run begin.
  struct End {
    const AgentRuntimeSeams& seams;
    ~End() {
      if (seams.endRun) seams.endRun();
    }
  } end{seams_};

  // One agent serves the window passes and the plain run at the end, so all of them share this
  // run's gate, confirmer and stop.
  auto agent = std::make_shared<ComputerUseAgent>(
      std::move(planner), seams_.executor, run->gate, std::move(observer), seams_.frontmost,
      std::make_shared<RunConfirmer>(seams_.confirmer, run->stop), std::make_shared<NoActionVerification>(),
      seams_.settler ? seams_.settler : std::make_shared<NoSettle>(), clock, ComputerUseAgent::StepHandler{});

  AgentGoalOutcome outcome{{}, policy.mode};
  // Item commands come in with mayOrchestrate false and skip this. A goal about the frontmost
  // window skips it too, as there is no named window to look for.
  if (mayOrchestrate && seams_.windows && seams_.focuser && !isFrontmostWindowGoal(goal)) {
    auto candidates = GoalWindowLocator(seams_.windows).locate(goal, kMaxWindowPasses);
    if (!candidates.empty()) {
      Log::agent().info("goal goes to {} named window(s)", candidates.size());
      // Each window's pass gets the full number of rounds, not a share of it. The step callback
      // passed to the lambda is ignored; only the results are collected.
      auto actor = std::make_shared<RaiseThenRunActor>(
          seams_.focuser,
          [agent, rounds, stop = run->stop](const std::string& text, const WindowInfo& window,
                                            const std::function<void(const AgentStep&)>&) {
            return agent->run(text, {window}, rounds, stop);
          },
          run->stop);
      TaskOrchestrator orchestrator(std::make_shared<FixedWindows>(std::move(candidates)), actor, kMaxWindowPasses,
                                    kMaxWindowPasses);
      outcome.results = orchestrator.run(goal, {}).transcript;
      // Any result, a failure included, ends the goal here, so it is not carried out a second
      // time. Only an empty transcript falls through to the run without windows.
      if (!outcome.results.empty()) return outcome;
    }
  }
  outcome.results = agent->run(goal, {}, rounds, run->stop);
  return outcome;
}

std::shared_ptr<const ScreenInventorySnapshot> AgentRuntime::screenInventory(
    const LocateAnythingInventoryProfile& profile, const ProgressHandler& onProgress, std::stop_token stop) {
  // A scan does not claim busy_, so it can take place while a goal runs. Holding the assembly
  // keeps the runner alive if apply() replaces it meanwhile.
  const auto parts = assembly();
  if (!parts->inventoryRunner) throw ScreenInventoryFailure(parts->inventoryProblem);
  throwIfCancelled(stop);
  {
    // Outside a goal a scan starts with a fresh stop; during one it stops with the goal.
    std::lock_guard lock(mutex_);
    // Renewing during a goal would part the token that goal holds from the stop abort() trips.
    if (!run_) stop_->renew();
  }
  // A missing observer and a failed capture look the same from here on and give the same failure.
  const auto observation = seams_.observer ? seams_.observer->observe() : std::nullopt;
  if (!observation) throw ScreenInventoryFailure("Screen inventory could not capture the screen.");
  throwIfCancelled(stop);
  // The texts of a failure name the model the scan asks and where it asks it.
  const VLMPlannerConfiguration& planner = parts->configuration.vlmPlanner;
  const std::string endpoint = "the Agent Planner's endpoint (" + std::string(backendName(planner.backend)) + ", " +
                               APIKeyRule::loggable(planner.api.baseURL) + ")";
  const LocateAnythingScreenInventoryProvider provider(parts->inventoryRunner, kInventoryBatchSize);
  std::shared_ptr<const ScreenInventorySnapshot> snapshot;
  try {
    snapshot = std::make_shared<const ScreenInventorySnapshot>(provider.inventory(
        *observation, profile,
        [&onProgress](int position, int count, const LocateAnythingRequest&) {
          // position counts from 1 and names the request about to be answered, so the finished
          // ones are one fewer: "Request 3 of 8" is reported with 2 of 8 done.
          if (onProgress)
            onProgress(ScreenInventoryProgress("Scanning the screen",
                                               "Request " + std::to_string(position) + " of " + std::to_string(count),
                                               position - 1, count));
        },
        stop));
  } catch (const Cancelled&) {
    // This handler stands ahead of the general one so that a stop reaches the caller as a stop and
    // is not reworded as a failed scan.
    throw;
  } catch (const std::exception& error) {
    throw ScreenInventoryFailure("Screen inventory failed at " + endpoint + " with the LocateAnything model \"" +
                                 planner.groundingModelID + "\": " + error.what());
  }
  // A model call that could not be cut answered after the stop: the scan ended all the same.
  throwIfCancelled(stop);
  // Sent even when the scan found nothing, so the progress display reaches its end before the
  // failure below is thrown.
  if (onProgress) {
    const int count = provider.requestCount(profile);
    onProgress(ScreenInventoryProgress("Scanning the screen", "Done", count, count,
                                       static_cast<int>(snapshot->items.size())));
  }
  {
    // Stored before the test for emptiness on purpose of order: after an empty scan, a command
    // finds no such item instead of acting on numbers from an older screen.
    std::lock_guard lock(mutex_);
    lastInventory_ = snapshot;
  }
  if (snapshot->items.empty()) {
    throw ScreenInventoryFailure("No screen inventory was produced: the model \"" + planner.groundingModelID +
                                 "\" at " + endpoint +
                                 " found no numbered items on the screen. Check that this endpoint serves that model "
                                 "and try again.");
  }
  return snapshot;
}

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command) {
  return performScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy);
}

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                         ScreenInventoryCommandExecution execution) {
  std::shared_ptr<const ScreenInventorySnapshot> last;
  {
    // The copied pointer keeps this snapshot alive while the command runs, even if a new scan
    // replaces the last one.
    std::lock_guard lock(mutex_);
    last = lastInventory_;
  }
  if (!last) return ActionResult{false, false, "no screen inventory has been made yet"};
  return performScreenInventoryCommand(command, *last, execution);
}

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                         const ScreenInventorySnapshot& in,
                                                         ScreenInventoryCommandExecution execution) {
  // The number is looked up in the snapshot passed in, which need not be the latest. An unknown
  // number ends here, before a run is claimed.
  const auto item = command.item(in);
  if (!item) return ActionResult{false, false, "no item " + std::to_string(command.itemNumber) + " on screen"};
  const auto parts = assembly();
  SafetyPolicy policy = parts->configuration.policy;
  if (execution == ScreenInventoryCommandExecution::userConfirmedLive) {
    // Asked when the command is given, because the policy is built around the application in front
    // at that moment; without a way to ask, it gets no application.
    const auto frontmost = seams_.frontmost ? seams_.frontmost->frontmostBundleID() : std::nullopt;
    policy = SafetyPolicy::userConfirmedLive(seams_.ownBundleID, frontmost);
  }
  // One scripted step through the loop, so the gate, the confirmation and the audit log
  // treat it like any planned action; the screen is not captured for it.
  const auto results =
      runExclusive(command.previewDescription(), policy,
                   std::make_shared<FakeActionPlanner>(std::vector{agentAction(command, *item)}), false, 1,
                   std::make_shared<FixedScreenObserver>(AgentObservation::placeholder()))
          .results;
  // A refusal by runExclusive(), such as another goal running, arrives as a result too and is
  // returned below like any other. This covers a loop that reported nothing.
  if (results.empty()) return ActionResult{false, false, "nothing was done"};
  return results.back();
}

void AgentRuntime::abort() {
  // Held throughout, so the run cannot be released between the test and its use.
  std::lock_guard lock(mutex_);
  if (run_) {
    abortRun(*run_);
  } else {
    // With no goal running, this still reaches a scan, whose transport is linked to the same stop.
    stop_->requestStop();
  }
}

// Takes no lock itself, because abort() calls it with the mutex held and the cancel callback
// without it.
void AgentRuntime::abortRun(Run& run) {
  // The exchange lets only the first of several aborts speak to the gate, and it does so before
  // the stop is requested. Requesting the stop again below is left unguarded.
  if (!run.tripped.exchange(true)) run.gate->abort("user abort");
  stop_->requestStop();
}

}  // namespace kestrova
