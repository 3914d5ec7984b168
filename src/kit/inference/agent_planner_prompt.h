#pragma once
// The agent planners' texts towards the model: the fixed instructions and reminders
// (PlannerPromptTexts) and the per-step user text built from the goal, the candidate
// windows and the outcome of the previous step. The JSON planner sends
// outcomeLine(outcome) + user(goal, windows); the tool-calling planner
// outcomeLine(outcome) + toolFirstUser(goal, windows).
//
// Pure functions; any thread. Goal and window texts are inserted as they are: nothing
// is escaped or trimmed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/inference/wire_request.h"
#include "kit/models/planner_prompt_texts.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

struct AgentPlannerPrompt : PlannerPromptTexts {
  AgentPlannerPrompt() = delete;

  // At most this many candidate windows are listed; the others are left out silently.
  static constexpr std::size_t maxListedWindows = 12;

  // "Goal: <goal>\n", the candidate window lines when there are windows, then
  // contractReminder() (no line feed at the end).
  static std::string user(std::string_view goal, const std::vector<WindowInfo>& windows);
  // The same closed by toolCallReminder().
  static std::string toolFirstUser(std::string_view goal, const std::vector<WindowInfo>& windows);
  // The feedback paragraph on the previous step, ending with a line feed; empty without
  // an outcome.
  static std::string outcomeLine(const std::optional<OutcomeFeedback>& outcome);
  // "Candidate windows on screen:\n" and one "- <app>[ — <title>]\n" line for each of
  // the first maxListedWindows windows (a present title is shown even when empty);
  // empty for no windows. Shared with other planners' prompts.
  static std::string windowLines(const std::vector<WindowInfo>& windows);
};

}  // namespace kestrova
