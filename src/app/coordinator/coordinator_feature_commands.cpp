/*
 * Routes commands on the main thread to feature runtimes that may come and go, so the runtime is
 * looked up afresh for each command and a missing one ends in a refusal or in nothing. Slow calls
 * go through background(), and their results are posted back to the main executor, where all
 * members are read and written. Posted work holds this object weakly and checks a token, question
 * id or listing number first, since an abort, refresh or close may have overtaken it. A panel
 * click passes through a question, its answer, a possible pause, the worker and a final status
 * line.
 */
#include "app/coordinator/coordinator_feature_commands.h"

#include <algorithm>

#include "kit/support/log.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova::app {

// The panel is owned through deps_, so handlers holding the commands strongly would form a cycle
// that keeps both alive; they hold weak pointers and do nothing once the commands are gone.
std::shared_ptr<CoordinatorFeatureCommands> CoordinatorFeatureCommands::make(Dependencies dependencies) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because weak_from_this() is used throughout.
  std::shared_ptr<CoordinatorFeatureCommands> commands(new CoordinatorFeatureCommands(std::move(dependencies)));
  if (commands->deps_.panel) {
    std::weak_ptr<CoordinatorFeatureCommands> weak = commands;
    auto main = commands->deps_.main;
    ScreenInventoryPanelShowing::Handlers handlers;
    // Posted rather than run in place, so the panel's handler returns before the refresh changes
    // the panel.
    handlers.onRefresh = [weak, main] {
      main->post([weak] {
        if (auto self = weak.lock()) self->showScreenInventory();
      });
    };
    handlers.onCommand = [weak, main](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot) {
      // Command and snapshot are copied into the posted work because the references may not
      // outlive the handler call.
      main->post([weak, command, snapshot] {
        if (auto self = weak.lock()) self->runScreenInventoryPanelCommand(command, snapshot);
      });
    };
    // Runs at once, unlike the other two: a row click still queued on the main executor then finds
    // no listing and is dropped.
    handlers.onClose = [weak] {
      if (auto self = weak.lock()) self->cancelScreenInventoryWork();
    };
    commands->deps_.panel->setHandlers(std::move(handlers));
  }
  return commands;
}

CoordinatorFeatureCommands::CoordinatorFeatureCommands(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The work must catch its own exceptions and capture what it needs by value or shared pointer,
// because nothing here waits for it or keeps this object alive meanwhile.
void CoordinatorFeatureCommands::background(std::function<void()> work) {
  if (deps_.runBackground) {
    deps_.runBackground(std::move(work));
    return;
  }
  // The task's own stop token is ignored; work that can be stopped carries its own token in its
  // captures.
  BackgroundTask task("feature-command", [work = std::move(work)](std::stop_token) { work(); });
  task.detach();
}

// Null both when the feature has no running runtime and when the runtime does not implement the
// control interface, so callers need a single check.
std::shared_ptr<WindowSearchControlling> CoordinatorFeatureCommands::windowSearchRuntime() const {
  return std::dynamic_pointer_cast<WindowSearchControlling>(deps_.featureHost().runtime(FeatureID::windowSearch));
}

std::shared_ptr<AgentControlling> CoordinatorFeatureCommands::agentRuntime() const {
  return std::dynamic_pointer_cast<AgentControlling>(deps_.featureHost().runtime(FeatureID::agent));
}

// ---- Window search ----

std::optional<std::string> CoordinatorFeatureCommands::windowSearchUnavailableReason() const {
  // The checks run from the most basic obstacle to the most passing one, and the first that fails
  // gives the text: not built in, switched off, permission missing, not started yet. No value
  // means a search can be handed over now.
  FeatureHost& host = deps_.featureHost();
  if (!host.registeredFeatures().count(FeatureID::windowSearch)) return "Window search is not included in this build.";
  if (!deps_.configuration().windowSearch.enabled) return "Window search is disabled in Settings.";
  const auto missing = host.missingPermissions(FeatureID::windowSearch);
  if (!missing.empty()) {
    std::vector<std::string> names;
    for (auto permission : missing) names.emplace_back(rawValue(permission));
    // Sorted by name so that the text does not depend on the set's own order: "b" and "a" give "a,
    // b".
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return "Window search is waiting for permission: " + joined + ".";
  }
  if (windowSearchRuntime()) return std::nullopt;
  return "Window search is enabled but the runtime is not running yet.";
}

// An empty set does not prove that search is ready: it is also the answer when the feature is not
// built in or is disabled, as no permission is worth asking for then.
std::set<Permission> CoordinatorFeatureCommands::windowSearchMissingPermissions() const {
  FeatureHost& host = deps_.featureHost();
  if (!host.registeredFeatures().count(FeatureID::windowSearch) || !deps_.configuration().windowSearch.enabled) {
    return {};
  }
  return host.missingPermissions(FeatureID::windowSearch);
}

// The completion, if given, is called once on every path: before this returns for an empty query
// or a missing runtime, later from the main executor otherwise.
void CoordinatorFeatureCommands::runWindowSearch(const std::string& query, WindowSearchInput input,
                                                 std::function<void(bool)> completion) {
  const std::string trimmed(trimWhitespace(query));
  if (trimmed.empty()) {
    Log::voiceCommands().notice("window search ignored: empty query");
    if (completion) completion(false);
    return;
  }
  if (auto runtime = windowSearchRuntime()) {
    // The worker shares ownership of the runtime, so the search can finish even if the feature
    // host lets go of it. Nothing of this object is captured, so the completion does not depend on
    // it either.
    background([runtime, trimmed, input, completion, main = deps_.main] {
      bool acted = false;
      try {
        // An exception leaves acted false, so the caller sees a failed search like one that did
        // nothing.
        acted = runtime->search(trimmed, input);
      } catch (const std::exception& error) {
        Log::voiceCommands().error("window search failed: {}", error.what());
      }
      main->post([acted, trimmed, completion] {
        Log::voiceCommands().notice("window search completed: acted={} query=\"{}\"", acted, Private{trimmed});
        if (completion) completion(acted);
      });
    });
    return;
  }
  // The fallback text serves the case where the runtime has appeared since the lookup above and no
  // reason is left to give.
  const std::string reason = windowSearchUnavailableReason().value_or("Window search runtime is unavailable.");
  Log::voiceCommands().error("window search unavailable: {}", reason);
  if (completion) completion(false);
}

void CoordinatorFeatureCommands::warmWindowSearch() {
  if (auto runtime = windowSearchRuntime()) runtime->warm();
}

void CoordinatorFeatureCommands::cancelWindowSearch() {
  if (auto runtime = windowSearchRuntime()) runtime->cancel();
}

// ---- Dictation ----

void CoordinatorFeatureCommands::cancelDictation() {
  // The take is cancelled by application identity; without one there is no target, so nothing is
  // looked up.
  if (deps_.ownApplicationIdentity.empty()) return;
  auto runtime =
      std::dynamic_pointer_cast<SttRuntimeControlling>(deps_.featureHost().runtime(FeatureID::speechToText));
  if (runtime) runtime->cancelPracticeTake(deps_.ownApplicationIdentity);
}

// ---- Agent ----

void CoordinatorFeatureCommands::runAgentGoal(const std::string& goal,
                                              std::function<void(AgentGoalOutcome)> completion) {
  // Both refusals call the completion before this returns, while an accepted goal answers later,
  // so callers must be ready for either order.
  auto runtime = agentRuntime();
  if (!runtime) {
    if (completion) completion({{ActionResult{false, false, std::string(kAgentUnavailableNote)}}, std::nullopt});
    return;
  }
  if (agentGoal_) {
    if (completion) completion({{ActionResult{false, false, std::string(kAgentBusyNote)}}, std::nullopt});
    return;
  }
  // The token marks this goal as the running one and lets its late end be told from that of a
  // later goal.
  const auto token = agentGate_.next();
  agentGoal_ = token;
  // The goal's own stop: an abort that comes while the goal still waits for its thread
  // reaches the run when it starts.
  agentCancel_ = std::stop_source();
  std::weak_ptr<CoordinatorFeatureCommands> weak = weak_from_this();
  // The stop token is taken here, on the main thread; the next goal replaces agentCancel_, and
  // this run must keep listening to its own source.
  background([weak, runtime, goal, token, cancel = agentCancel_.get_token(), completion, main = deps_.main] {
    AgentGoalOutcome outcome;
    try {
      outcome = runtime->runGoal(goal, cancel);
    } catch (const std::exception& error) {
      Log::agent().error("agent goal failed: {}", error.what());
      outcome = {{ActionResult{false, false, error.what()}}, std::nullopt};
    }
    main->post([weak, token, completion, outcome = std::move(outcome)] {
      // Only the goal that holds the slot may free it. If goal A is aborted and goal B started
      // before A's end arrives, agentGoal_ holds B's token and stays set. A's completion is still
      // called.
      if (auto self = weak.lock(); self && self->agentGoal_ == token) self->agentGoal_.reset();
      if (completion) completion(outcome);
    });
  });
}

// Two stops are needed: the token reaches a goal whose worker has not started yet, and abort()
// reaches the runtime itself. The slot is freed without waiting for the worker, so
// isAgentGoalRunning() turns false at once.
void CoordinatorFeatureCommands::abortAgent() {
  agentCancel_.request_stop();
  if (auto runtime = agentRuntime()) runtime->abort();
  agentGate_.invalidate();
  agentGoal_.reset();
}

// ---- Screen inventory ----

void CoordinatorFeatureCommands::cancelScreenInventoryWork() {
  // Comes first so that progress and results already posted by the old scan fail their generation
  // check, even if the scan ended before it saw the stop.
  inventoryGate_.invalidate();
  inventoryStop_.request_stop();  // no model request of the scan starts after this
  inventoryBuilding_ = false;
  endListing();
  if (deps_.overlay) deps_.overlay->hide();
}

void CoordinatorFeatureCommands::hideScreenInventorySurfaces() {
  // A scan still running ends with the panel: its result would bring the panel back.
  cancelScreenInventoryWork();
  if (deps_.panel) deps_.panel->hide();
}

void CoordinatorFeatureCommands::endListing() {
  // The three go together: clicks are checked against listed_, paused actions against listing_,
  // and answers against question_. Leaving one standing would let an action run on an inventory
  // that is gone.
  listed_.reset();
  ++listing_;
  question_.reset();  // withdraws the question: its answer never comes
}

void CoordinatorFeatureCommands::showScreenInventory() {
  auto runtime = agentRuntime();
  if (!runtime) {
    if (deps_.presentScreenInventoryFailure) deps_.presentScreenInventoryFailure(std::string(kInventoryUnavailableText));
    return;
  }
  // Must precede next(): the cancel invalidates the gate, and would make this scan's own token
  // stale if it came after.
  cancelScreenInventoryWork();
  const auto generation = inventoryGate_.next();
  // A stop source cannot be reset once stopped, and the cancel above has just stopped the old one,
  // so each scan gets a fresh one.
  inventoryStop_ = std::stop_source();
  if (deps_.panel) deps_.panel->showLoading(std::string(kInventoryLoadingText));
  inventoryBuilding_ = true;
  std::weak_ptr<CoordinatorFeatureCommands> weak = weak_from_this();
  auto main = deps_.main;
  background([weak, runtime, generation, main, stop = inventoryStop_.get_token()] {
    AgentControlling::ProgressHandler onProgress = [weak, generation, main](const ScreenInventoryProgress& progress) {
      main->post([weak, generation, progress] {
        auto self = weak.lock();
        if (!self || !self->inventoryGate_.isCurrent(generation) || !self->deps_.panel) return;
        self->deps_.panel->showProgress(progress);
      });
    };
    std::shared_ptr<const ScreenInventorySnapshot> snapshot;
    // The runtime's own account of a failure, else the fixed text of an empty inventory.
    std::string failure(kInventoryEmptyText);
    bool stopped = false;
    try {
      snapshot = runtime->screenInventory(LocateAnythingInventoryProfile::ui(), onProgress, stop);
    } catch (const Cancelled&) {
      // Ended by the user: the panel's close or a newer scan here, or the agent's abort.
      stopped = true;
      Log::agent().notice("screen inventory stopped before it ended");
    } catch (const ScreenInventoryFailure& error) {
      Log::agent().error("screen inventory failed: {}", error.what());
      failure = error.what();
    } catch (const std::exception& error) {
      Log::agent().error("screen inventory failed: {}", error.what());
    }
    main->post([weak, generation, snapshot, failure, stopped] {
      auto self = weak.lock();
      // The panel was closed or refreshed since; whatever this scan brought, even a failure, is
      // dropped without a word.
      if (!self || !self->inventoryGate_.isCurrent(generation)) return;
      auto& deps = self->deps_;
      if (stopped) {
        // The agent's abort ended it while the panel still waits: said there, no alert.
        if (deps.panel) deps.panel->setStatus(std::string(kInventoryStoppedText), false);
      } else if (snapshot && !snapshot->items.empty()) {
        // Has to come before listed_ is set, as it clears that too. The new listing number also
        // ends any action still waiting out its pause.
        self->endListing();
        self->listed_ = snapshot;
        if (deps.panel) deps.panel->show(*snapshot);
        if (deps.overlay) deps.overlay->show(*snapshot, kOverlayDisplayTime);
      } else {
        if (deps.panel) deps.panel->setStatus(failure, false);
        if (deps.presentScreenInventoryFailure) deps.presentScreenInventoryFailure(failure);
      }
      // Checked again because the panel, overlay and alert calls above run outside code, and a
      // modal alert can let a new scan start meanwhile. The flag then belongs to that scan and
      // must stay true.
      if (self->inventoryGate_.isCurrent(generation)) self->inventoryBuilding_ = false;
    });
  });
}

void CoordinatorFeatureCommands::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                           std::function<void(ActionResult)> completion) {
  runScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy, std::move(completion));
}

void CoordinatorFeatureCommands::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                           ScreenInventoryCommandExecution execution,
                                                           std::function<void(ActionResult)> completion) {
  runScreenInventoryCommand(command, nullptr, execution, std::move(completion));
}

// The other overloads end here. A null snapshot leaves the choice of inventory to the runtime; the
// panel passes the one it listed, so that the command acts on the items the user saw.
void CoordinatorFeatureCommands::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                           std::shared_ptr<const ScreenInventorySnapshot> in,
                                                           ScreenInventoryCommandExecution execution,
                                                           std::function<void(ActionResult)> completion) {
  auto runtime = agentRuntime();
  if (!runtime) {
    if (completion) completion(inventoryUnavailableResult());
    return;
  }
  background([runtime, command, in, execution, completion, main = deps_.main] {
    ActionResult result;
    try {
      result = in ? runtime->performScreenInventoryCommand(command, *in, execution)
                  : runtime->performScreenInventoryCommand(command, execution);
    } catch (const std::exception& error) {
      // An exception becomes a failed result with its text as the note, so the completion hears of
      // it like any other refusal.
      result = ActionResult{false, false, error.what()};
    }
    main->post([completion, result] {
      if (completion) completion(result);
    });
  });
}

void CoordinatorFeatureCommands::runScreenInventoryPanelCommand(const ScreenInventoryCommand& command,
                                                                const ScreenInventorySnapshot& snapshot) {
  // A click that reached us after the panel moved on (closed, refreshed) asks nothing.
  if (!listed_ || !(*listed_ == snapshot)) {
    Log::agent().notice("screen inventory panel command dropped: the panel no longer lists that inventory");
    return;
  }
  // A second click on the same row must not stack a second question. The box can still be null
  // here, as question_ is filled before the box exists.
  if (question_ && question_->command == command) {
    if (question_->box) question_->box->raise();
    return;
  }
  question_.reset();  // one question per panel: the latest click is the one asked about
  // With no way to ask, the command counts as declined: a panel command does not run without a
  // confirmation.
  if (!deps_.askScreenInventoryCommand) {
    if (deps_.panel) deps_.panel->setStatus("Cancelled " + command.previewDescription() + ".", false);
    return;
  }
  const std::uint64_t id = ++questions_;
  // Set before asking, because the callback may answer before the call returns and
  // answerPanelQuestion() looks for this id.
  question_ = PanelQuestion{id, command, nullptr};
  std::weak_ptr<CoordinatorFeatureCommands> weak = weak_from_this();
  auto box = deps_.askScreenInventoryCommand(command, [weak, id](bool run) {
    if (auto self = weak.lock()) self->answerPanelQuestion(id, run);
  });
  // A question answered at once is already gone.
  if (question_ && question_->id == id) question_->box = std::move(box);
}

void CoordinatorFeatureCommands::answerPanelQuestion(std::uint64_t id, bool run) {
  // Withdrawn or replaced since (a new listing or the end of one withdraws it too): the
  // answer is about something no longer asked.
  if (!question_ || question_->id != id) return;
  // Copied, since the reset below destroys the question that holds it.
  const ScreenInventoryCommand command = question_->command;
  // The box answered; letting go of it closes nothing more. Moved out first so that its
  // end cannot reach back into question_.
  auto box = std::move(question_->box);
  question_.reset();
  box.reset();
  if (!run) {
    if (deps_.panel) deps_.panel->setStatus("Cancelled " + command.previewDescription() + ".", false);
    return;
  }
  runConfirmedPanelCommand(command);
}

// Listing and snapshot are taken now, at the moment of the answer, and the user's yes is passed on
// as userConfirmedLive in place of the configured policy.
void CoordinatorFeatureCommands::runConfirmedPanelCommand(const ScreenInventoryCommand& command) {
  const std::string preview = command.previewDescription();
  auto panel = deps_.panel;
  auto listed = listed_;  // the same items on the worker, whatever the panel lists by then
  std::weak_ptr<CoordinatorFeatureCommands> weak = weak_from_this();
  auto finish = [weak, command](ActionResult result) {
    if (auto self = weak.lock()) self->finishPanelCommand(command, result);
  };
  // A move runs straight away with the panel left in place; the other actions need the panel out
  // of the way and take the pause below.
  if (command.action == ScreenInventoryActionKind::move) {
    if (panel) panel->setStatus("Running " + preview + "...", true);
    if (deps_.activateApplication) deps_.activateApplication();
    runScreenInventoryCommand(command, listed, ScreenInventoryCommandExecution::userConfirmedLive, finish);
    return;
  }
  if (panel) {
    panel->setStatus("Running " + preview + ". Hiding the panel briefly so the action lands on the screen item.", true);
  }
  if (deps_.activateApplication) deps_.activateApplication();
  // A number is compared, not the contents, since a new scan may list equal items. With listing 4
  // at the answer, a refresh makes it 5 and its finished scan 6, so the waiting action sees a
  // mismatch and is dropped.
  const std::uint64_t listing = listing_;
  deps_.main->postAfter(kPauseBeforePanelAction, [weak, command, listed, finish, listing] {
    auto self = weak.lock();
    // Closed or refreshed during the pause: the coordinates belong to a screen gone by.
    if (!self || self->listing_ != listing) return;
    if (self->deps_.panel) self->deps_.panel->hide();
    self->runScreenInventoryCommand(command, listed, ScreenInventoryCommandExecution::userConfirmedLive, finish);
  });
}

// Both outcomes set a status, which also brings back a panel hidden for the action. A failure
// shows the runtime's note, so the user reads why nothing happened.
void CoordinatorFeatureCommands::finishPanelCommand(const ScreenInventoryCommand& command, const ActionResult& result) {
  if (result.success) {
    if (deps_.panel) deps_.panel->setStatus("Ran " + command.previewDescription() + ".", false);
    Log::agent().notice("screen inventory panel command ran: {}", result.note);
  } else {
    if (deps_.panel) deps_.panel->setStatus(result.note, false);
    Log::agent().notice("screen inventory panel command blocked: {}", result.note);
  }
}

}  // namespace kestrova::app
