#pragma once
// Runs a spoken command that dictation recognised instead of inserting it: window
// searches and raises search without listening again, agent requests go to the agent,
// and snapping, maximizing and minimizing the frontmost window are phrased as agent goals
// (the window engine never acts on them). Screen items run under the agent's configured
// safety policy, never as actions the user confirmed. A command that cannot run is
// reported in one "Voice command not run" alert.
//
// Main thread only; the search, the goal and the screen-item action run in the
// background and the dispatcher returns before they finish.
#include <functional>
#include <memory>
#include <string>

#include "app/shell/agent_goal_prompt.h"
#include "app/shell/window_search_entry.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/menu/coordinator_alerts.h"
#include "kit/voice_commands/voice_command.h"

namespace kestrova::app {

class AppCoordinator;

// The agent goal that stands for a window command: "snap the frontmost window to " and
// the zone's preview label, "maximize the frontmost window", "minimize the frontmost
// window"; none for the other commands.
std::optional<std::string> windowCommandGoal(const VoiceCommand& command);

class VoiceCommandDispatcher : public std::enable_shared_from_this<VoiceCommandDispatcher> {
 public:
  struct Dependencies {
    // The coordinator once launch has made it; none before.
    std::function<std::shared_ptr<AppCoordinator>()> coordinator;
    std::shared_ptr<WindowSearchEntry> windowSearch;
    std::shared_ptr<AgentGoalPrompt> agentGoals;
    std::shared_ptr<AlertPresenting> alerts;
  };

  static std::shared_ptr<VoiceCommandDispatcher> make(Dependencies dependencies);

  // Runs the command; always true (the command is consumed, also when it did not run).
  bool handleVoiceCommand(const VoiceCommand& command);

 private:
  explicit VoiceCommandDispatcher(Dependencies dependencies) : deps_(std::move(dependencies)) {}

  void runVoiceAgentGoal(const std::string& goal);
  void runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command);
  void presentVoiceCommandIssue(const std::string& message);

  Dependencies deps_;
};

}  // namespace kestrova::app
