/*
 * Routes one recognised command through a single if/else chain to the window search, an agent goal
 * or the screen inventory. Window commands become goal sentences, so they share the path and
 * checks of a spoken agent request. Refusals known at once and a failed screen item end in the
 * same alert, while an agent's outcome goes to the goal prompt. The coordinator is fetched through
 * its callback at each use and never stored, as it may not exist yet.
 */
#include "app/shell/voice_command_dispatcher.h"

#include "app/shell/app_coordinator.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova::app {

namespace {
constexpr const char* kCoordinatorNotReady = "The app coordinator is not ready.";
}  // namespace

// An empty result lets the handler's chain go on to its screen inventory branches.
std::optional<std::string> windowCommandGoal(const VoiceCommand& command) {
  if (const auto* snap = command.as<VoiceCommand::SnapWindow>()) {
    return "snap the frontmost window to " + std::string(previewLabel(snap->zone));
  }
  if (command.as<VoiceCommand::MaximizeWindow>()) return "maximize the frontmost window";
  if (command.as<VoiceCommand::MinimizeWindow>()) return "minimize the frontmost window";
  return std::nullopt;
}

std::shared_ptr<VoiceCommandDispatcher> VoiceCommandDispatcher::make(Dependencies dependencies) {
  // The constructor is private, so make_shared could not call it; shared ownership is what
  // weak_from_this() relies on later.
  return std::shared_ptr<VoiceCommandDispatcher>(new VoiceCommandDispatcher(std::move(dependencies)));
}

bool VoiceCommandDispatcher::handleVoiceCommand(const VoiceCommand& command) {
  Log::voiceCommands().notice("dispatch: {}", Private{command.previewDescription()});
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  // A returned string is the reason the search was refused; no value means there is nothing to
  // tell.
  const auto searchFor = [&](const std::string& query) {
    const auto refusal = deps_.windowSearch ? deps_.windowSearch->startCommandWindowSearch(query)
                                            : std::optional<std::string>(kCoordinatorNotReady);
    if (refusal) presentVoiceCommandIssue(*refusal);
  };
  if (const auto* search = command.as<VoiceCommand::SearchWindows>()) {
    searchFor(search->query);
  } else if (const auto* raise = command.as<VoiceCommand::RaiseWindow>()) {
    searchFor(raise->query);
  } else if (const auto* request = command.as<VoiceCommand::AgentRequest>()) {
    runVoiceAgentGoal(request->goal);
  } else if (const auto goal = windowCommandGoal(command)) {
    runVoiceAgentGoal(*goal);
  } else if (command.as<VoiceCommand::ShowScreenInventory>()) {
    if (coordinator) {
      coordinator->featureCommands().showScreenInventory();
    } else {
      presentVoiceCommandIssue(kCoordinatorNotReady);
    }
  } else if (const auto* item = command.as<VoiceCommand::ScreenInventory>()) {
    if (coordinator) {
      // The callee returns silently without a coordinator, so the alert for that case has to come
      // from this branch.
      runVoiceScreenInventoryCommand(item->command);
    } else {
      presentVoiceCommandIssue(kCoordinatorNotReady);
    }
  }
  return true;
}

void VoiceCommandDispatcher::runVoiceAgentGoal(const std::string& goal) {
  // "  open mail " goes on as "open mail"; a goal of spaces alone becomes empty and is refused
  // before the coordinator is asked for.
  const std::string trimmed(trimWhitespace(goal));
  if (trimmed.empty()) {
    presentVoiceCommandIssue("Agent command did not include a goal.");
    return;
  }
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (!coordinator) {
    presentVoiceCommandIssue(kCoordinatorNotReady);
    return;
  }
  Log::voiceCommands().notice("agent route accepted: {}", Private{trimmed});
  // Holding the prompt, not the dispatcher, lets a result be shown after the dispatcher is gone. A
  // null prompt gives an empty weak pointer, so lock() covers that too.
  std::weak_ptr<AgentGoalPrompt> agentGoals = deps_.agentGoals;
  coordinator->featureCommands().runAgentGoal(trimmed, [agentGoals](AgentGoalOutcome outcome) {
    const auto& results = outcome.results;
    // back() on an empty vector is undefined, hence "none"; with three results the log has steps=3
    // and the third one's note.
    const std::string last = results.empty() ? "none" : results.back().note;
    Log::voiceCommands().notice("agent route completed: steps={} last=\"{}\"", results.size(), Private{last});
    if (auto goals = agentGoals.lock()) goals->presentAgentResult(outcome);
  });
}

void VoiceCommandDispatcher::runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command) {
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (!coordinator) return;
  std::weak_ptr<VoiceCommandDispatcher> weak = weak_from_this();
  coordinator->featureCommands().runScreenInventoryCommand(
      command, ScreenInventoryCommandExecution::configuredPolicy, [weak](ActionResult result) {
        Log::voiceCommands().notice("screen item route completed: success={} executed={} note=\"{}\"", result.success,
                                    result.executed, result.note);
        // Only success decides: an action with executed true but success false still raises the
        // alert, with its note as the message.
        if (result.success) return;
        if (auto self = weak.lock()) self->presentVoiceCommandIssue(result.note);
      });
}

void VoiceCommandDispatcher::presentVoiceCommandIssue(const std::string& message) {
  Log::voiceCommands().error("not run: {}", message);
  // The log line comes first, so the issue is recorded even without an alert presenter.
  if (deps_.alerts) deps_.alerts->present({AlertRequest::Style::warning, "Voice command not run", message, {"OK"}});
}

}  // namespace kestrova::app
