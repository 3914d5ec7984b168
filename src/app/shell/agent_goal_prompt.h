#pragma once
// How the user hands the computer-use agent a goal from the menu, and how any goal's
// outcome is explained: a prompt for the goal, and an alert that sums up the steps and,
// for the known failure kinds, says how to fix them and offers the matching settings pane.
//
// Main thread only. The prompt holds its caller until it is answered, the result alert
// is presented and left to the user; neither keeps the tray menu from working. The goal
// itself runs behind the coordinator, whose completion shows the result alert.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/features/agent_controlling.h"
#include "kit/menu/coordinator_alerts.h"
#include "kit/models/model_modality.h"
#include "kit/settings/settings_navigation.h"

namespace kestrova::app {

class AppCoordinator;

// What the result alert shows.
struct AgentResultMessage {
  std::string title;
  std::string detail;
  AlertRequest::Style style = AlertRequest::Style::informational;
  // The pane the settings button opens; none: no settings button.
  std::optional<SettingsPane> settingsPane;
  // The model role whose section that pane scrolls to; none: the pane's top.
  std::optional<ModelModality> settingsSection;
  std::string settingsButtonTitle;

  bool operator==(const AgentResultMessage&) const = default;
};

// The alert content for a goal's outcome, decided by the last result's note. The note is
// shown with chords in this desktop's key names and cut after kShownNoteCharacters; a dry
// run's summary says that nothing was performed.
AgentResultMessage agentResultMessage(const AgentGoalOutcome& outcome);
inline constexpr std::size_t kShownNoteCharacters = 400;

class AgentGoalPrompt : public std::enable_shared_from_this<AgentGoalPrompt> {
 public:
  struct Dependencies {
    // The coordinator once launch has made it; none before.
    std::function<std::shared_ptr<AppCoordinator>()> coordinator;
    std::shared_ptr<AlertPresenting> alerts;
    // Opens the settings window on a pane, scrolled to a model role's section when one is
    // given; nothing while there is no settings window.
    std::function<void(SettingsPane, std::optional<ModelModality>)> showSettings;
  };

  static std::shared_ptr<AgentGoalPrompt> make(Dependencies dependencies);

  // Asks for a goal ("Run" or "Cancel") and hands a non-empty one to the coordinator; its
  // results are shown when they come. Cancel, an empty goal or no coordinator end here
  // without a message.
  void promptAgentGoal();
  // Presents the result alert and returns; its settings button, when it has one, opens
  // the pane at the section.
  void presentAgentResult(const AgentGoalOutcome& outcome);

 private:
  explicit AgentGoalPrompt(Dependencies dependencies) : deps_(std::move(dependencies)) {}

  Dependencies deps_;
};

}  // namespace kestrova::app
