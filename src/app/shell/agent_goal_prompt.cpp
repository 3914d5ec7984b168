/*
 * Asks the user for an agent goal, hands it to the coordinator and turns the outcome into an
 * alert. The path runs from promptAgentGoal through the coordinator's feature commands to
 * presentAgentResult, which gets its wording from agentResultMessage. That function is free of
 * state: it matches the last note against a table of known failures and falls back to a plain
 * summary. The settings button and its handler depend on the pane that the matching row names.
 */
#include "app/shell/agent_goal_prompt.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/shell/app_coordinator.h"
#include "kit/agent_runtime/confirmation_text.h"
#include "kit/support/text.h"

namespace kestrova::app {

namespace {

// One known failure and the alert for it; either needle is enough to match. Needles must be lower
// case, because the note is lower-cased before the search. An empty needle would match every note,
// so a row with a single phrase repeats it.
struct ResultRow {
  std::array<std::string_view, 2> needles;
  std::string_view title;
  SettingsPane pane;
  std::optional<ModelModality> section;
  std::string_view buttonTitle;
  std::string_view guidance;
};

// Tested in order on the lower-cased last note; the first match decides. The Models pane
// opens at the planner's section: these results are about the planner.
constexpr std::array<ResultRow, 4> kResultRows = {{
    {{"modelunavailable", "model unavailable"},
     "Agent model unavailable",
     SettingsPane::models,
     ModelModality::planner,
     "Open Models",
     "The Agent planner is enabled, but no planner model is ready.\n\nTo fix this:\n1. Open Settings > Models.\n"
     "2. Choose an Agent Planner backend/model or configure its API endpoint.\n3. Download or load the model, then "
     "run the goal again.\n\n"},
    {{"agent feature not enabled", "not permitted"},
     "Agent is not available",
     SettingsPane::agent,
     std::nullopt,
     "Open Agent Settings",
     "The Agent feature is disabled or missing a required permission.\n\nOpen Settings and check the Agent feature, "
     "Accessibility permission, and Screen capture permission.\n\n"},
    {{"no observation available", "screen recording"},
     "Agent cannot see the screen",
     SettingsPane::agent,
     std::nullopt,
     "Open Agent Settings",
     "The Agent could not capture the screen.\n\nOpen Settings and check Screen capture permission. If permission "
     "was just granted, restart Kestrova and try again.\n\n"},
    {{"planner error", "planner error"},
     "Agent planner error",
     SettingsPane::models,
     ModelModality::planner,
     "Open Models",
     "The Agent planner could not produce a usable next action.\n\nOpen Settings > Models and check the Agent Planner "
     "backend, selected model, download status, and API endpoint.\n\n"},
}};

constexpr std::string_view kDryRunSummary = "\n\nThis was a dry run: no action was performed.";

// The last note as the alert shows it: chords in key names, a long note (a model's
// answer can be megabytes) cut.
std::string shownNote(const std::string& note) {
  // The cut comes before the key names are put in, so a huge note is not converted whole. A note
  // of 401 characters shows its first 400 and an ellipsis; one of 400 is shown unchanged.
  std::string shown = graphemePrefix(note, kShownNoteCharacters);
  if (shown != note) return agentNoteText(shown) + "\u2026";
  return agentNoteText(note);
}

}  // namespace

AgentResultMessage agentResultMessage(const AgentGoalOutcome& outcome) {
  const std::vector<ActionResult>& results = outcome.results;
  const std::string lastNote = results.empty() ? "no actions" : results.back().note;
  std::string summary = "Steps: " + std::to_string(results.size()) + ". Last result: " + shownNote(lastNote);
  // A dry run performed nothing, whatever its last note claims (a model's "done — typed
  // hello" included).
  if (outcome.mode == ExecutionMode::dryRun) summary += kDryRunSummary;
  // The search runs over the whole note, not the shortened one, so a phrase beyond the shown part
  // still picks its row.
  const std::string lowered = lowercased(lastNote);
  // A note such as "Planner error: model unavailable" fits two rows; the earlier one wins and the
  // title is "Agent model unavailable".
  for (const ResultRow& row : kResultRows) {
    for (std::string_view needle : row.needles) {
      if (lowered.find(needle) == std::string::npos) continue;
      return {std::string(row.title), std::string(row.guidance) + summary, AlertRequest::Style::warning, row.pane,
              row.section, std::string(row.buttonTitle)};
    }
  }
  // Only the last result decides the style. With no results the alert is informational and reads
  // "Steps: 0. Last result: no actions".
  const bool succeeded = results.empty() || results.back().success;
  return {"Agent finished", summary,
          succeeded ? AlertRequest::Style::informational : AlertRequest::Style::warning, std::nullopt, std::nullopt,
          ""};
}

// The constructor is private, which rules out make_shared; shared ownership is needed for
// weak_from_this in promptAgentGoal.
std::shared_ptr<AgentGoalPrompt> AgentGoalPrompt::make(Dependencies dependencies) {
  return std::shared_ptr<AgentGoalPrompt>(new AgentGoalPrompt(std::move(dependencies)));
}

void AgentGoalPrompt::promptAgentGoal() {
  if (!deps_.alerts) return;
  const TextPromptRequest prompt{
      {AlertRequest::Style::warning,
       "Run Agent Goal",
       "Describe what the agent should do. Actions are gated by the SafetyGate (dry-run by default).",
       {"Run", "Cancel"}},
      "e.g. open the Mail window and scroll to the latest message",
      320,
      24};
  const TextPromptAnswer answer = deps_.alerts->runTextPrompt(prompt);
  // Index 0 is "Run". Cancel and a prompt closed without an answer both end here.
  if (answer.button != std::optional<std::size_t>(0)) return;
  const std::string goal(trimWhitespace(answer.text));
  if (goal.empty()) return;
  // Looked up after the prompt is answered, since that can take any length of time.
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (!coordinator) return;
  // The goal may outlast this object; its result is then dropped without an alert.
  std::weak_ptr<AgentGoalPrompt> weak = weak_from_this();
  coordinator->featureCommands().runAgentGoal(goal, [weak](AgentGoalOutcome outcome) {
    if (auto self = weak.lock()) self->presentAgentResult(outcome);
  });
}

void AgentGoalPrompt::presentAgentResult(const AgentGoalOutcome& outcome) {
  if (!deps_.alerts) return;
  const AgentResultMessage message = agentResultMessage(outcome);
  AlertRequest alert{message.style, message.title, message.detail, {}};
  // Pushed before "OK" so that the settings button, when there is one, is index 0, which the
  // response handler tests.
  if (message.settingsPane) alert.buttons.push_back(message.settingsButtonTitle);
  alert.buttons.push_back("OK");
  if (!message.settingsPane) {
    deps_.alerts->present(alert);
    return;
  }
  // The handler copies the pane, section and opener, so it doesn't need this object when the user
  // answers.
  deps_.alerts->present(alert, [pane = *message.settingsPane, section = message.settingsSection,
                                showSettings = deps_.showSettings](std::optional<std::size_t> response) {
    if (response == std::optional<std::size_t>(0) && showSettings) showSettings(pane, section);
  });
}

}  // namespace kestrova::app
