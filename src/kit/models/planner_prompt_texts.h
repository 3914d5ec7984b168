#pragma once
// The fixed texts the agent's planners send to a vision-language model: the system
// instructions of the one-action JSON planner and of the tool-calling planner, and the
// reminders that close their per-step user texts. They live here, below the inference
// area, because the prompt library lists the JSON planner's instruction; the per-step
// builders are AgentPlannerPrompt (kit/inference/agent_planner_prompt.h).
//
// Constants built once; any thread. Lines are joined by line feeds, no line feed at the end.
#include <string>

namespace kestrova {

struct PlannerPromptTexts {
  // The JSON planner: one strict JSON action object per reply (three lines).
  static const std::string& system();
  // Closes the JSON planner's user text (one line).
  static const std::string& contractReminder();
  // The tool-calling planner: the whole plan as a sequence of tool calls in one turn
  // (eight lines).
  static const std::string& toolFirstSystem();
  // Closes the tool-calling planner's user text (one line).
  static const std::string& toolCallReminder();
};

}  // namespace kestrova
