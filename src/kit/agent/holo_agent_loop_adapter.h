#pragma once
// The adapter of Holo-family GUI-agent models. Each turn the model answers with one
// JSON step: a note to remember, its reasoning and one tool call whose point lies on a
// 0...1000 grid over the screenshot. The adapter renders the goal into Holo's prompt,
// turns the step into one action and a text record, and threads the records from turn
// to turn as the prompt's history.
//
// Immutable; any thread, several at once. Every failure is an error of the call
// (PlanningError or AdapterError); nothing is logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/inference/model_adapter.h"

namespace kestrova {

struct HoloAgentPrompt {
  HoloAgentPrompt() = delete;

  // Eleven lines: the role and the grid rule, the four tools, the output rule and the
  // output format block.
  static const std::string& system();
  // "Task: <goal>\n", the candidate window lines, "Prior steps:\n" and one line per
  // history entry when there is history, then the closing request (no line feed).
  static std::string user(std::string_view goal, const std::vector<WindowInfo>& windows,
                          const std::vector<std::string>& history);
};

struct HoloToolCall {
  std::string toolName;  // "tool_name"
  std::optional<std::string> element;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> content;
  std::optional<bool> pressEnter;  // "press_enter"
  std::optional<std::string> direction;
  std::optional<std::int64_t> amount;  // an integral number
  std::optional<double> toX;           // "to_x"
  std::optional<double> toY;           // "to_y"

  bool operator==(const HoloToolCall&) const = default;
};

struct HoloStep {
  std::optional<std::string> note;
  std::optional<std::string> thought;
  std::optional<HoloToolCall> toolCall;  // "tool_call"

  bool operator==(const HoloStep&) const = default;
};

// Strict: a value of the wrong type (a fractional "amount" included) or a tool call
// without "tool_name" throws JSONDecodingError; null counts as absent for the optional
// keys; other keys are ignored.
void from_json(const nlohmann::json& j, HoloToolCall& value);
void from_json(const nlohmann::json& j, HoloStep& value);

class HoloAgentLoopAdapter final : public ModelAdapter {
 public:
  // "holo-agent", "Holo 3.1 GUI Agent", planner, plan and act, stateful, no native tools.
  static const ModelAdapterSpec& staticSpec();
  // Holo's own prompt; the adapter sends whatever the settings carry.
  static const std::string& defaultSystemPrompt() { return HoloAgentPrompt::system(); }

  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // The settings' system prompt; user text outcomeLine + the Holo user text with no
  // history; the screenshot; no tools. AdapterError wrongObservation for a window
  // observation.
  WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const override;
  // The first JSON object of the text as a step, its tool call as one action: a mixed
  // output with the step's text record (confidence 0.8). Tool calls of the response
  // are ignored.
  ModelOutput parse(const WireResponse& response, const ParseContext& context) const override;
  // Appends a mixed output's non-empty text record to the history.
  TurnState threadState(const TurnState& previous, const ModelOutput& output) const override;
};

}  // namespace kestrova
