/*
 * Builds the planners' per-step text by plain concatenation. Both user variants go through one
 * helper and differ just in the closing reminder, so a change to the goal or window layout reaches
 * both planners. The outcome paragraph is built separately and ends with a line feed, so it can
 * stand directly in front of the goal line.
 */
#include "kit/inference/agent_planner_prompt.h"

#include <algorithm>

namespace kestrova {

namespace {

std::string userText(std::string_view goal, const std::vector<WindowInfo>& windows, const std::string& closing) {
  std::string text = "Goal: ";
  text += goal;
  text += '\n';
  text += AgentPlannerPrompt::windowLines(windows);
  text += closing;
  return text;
}

}  // namespace

std::string AgentPlannerPrompt::windowLines(const std::vector<WindowInfo>& windows) {
  if (windows.empty()) return {};
  std::string text = "Candidate windows on screen:\n";
  // With 15 windows the first 12 are listed, so the order the caller passes decides which ones are
  // dropped.
  const std::size_t count = std::min(windows.size(), maxListedWindows);
  for (std::size_t i = 0; i < count; ++i) {
    const WindowInfo& window = windows[i];
    text += "- ";
    text += window.appName;
    if (window.title) {
      text += " \u2014 ";
      text += *window.title;
    }
    text += '\n';
  }
  return text;
}

std::string AgentPlannerPrompt::user(std::string_view goal, const std::vector<WindowInfo>& windows) {
  return userText(goal, windows, contractReminder());
}

std::string AgentPlannerPrompt::toolFirstUser(std::string_view goal, const std::vector<WindowInfo>& windows) {
  return userText(goal, windows, toolCallReminder());
}

std::string AgentPlannerPrompt::outcomeLine(const std::optional<OutcomeFeedback>& outcome) {
  if (!outcome) return {};
  std::string text = "Previous action: " + outcome->actionPreview + " \u2014 " +
                     (outcome->executed ? "executed" : "did not execute") + " (" + outcome->note + ").\n";
  // An absent verdict adds no line, which keeps "not checked" apart from "checked and not
  // visible".
  if (outcome->verified) {
    text += *outcome->verified
                ? "VERIFIED: that action's effect is present \u2014 do NOT repeat it; do the next step or finish.\n"
                : "NOT VERIFIED: the expected effect is not visible yet \u2014 wait, do not pile on more input.\n";
  }
  // An empty text counts as absent, so the label never stands with nothing after it.
  if (outcome->groundTruth && !outcome->groundTruth->empty()) {
    text += "Current target text (ground truth): " + *outcome->groundTruth + "\n";
  }
  return text;
}

}  // namespace kestrova
