#pragma once
// Adapters that drive general vision-language models as the agent's planner with the
// agent's own prompts, tool schemas and decoders:
//  - JSONToolPlannerAdapter asks for one next action as one JSON object in the text;
//  - NativeToolPlannerAdapter offers the agent's tools through native tool calling, asks
//    for the whole plan as tool calls in one turn, and reads the text as a JSON action
//    when the model calls no tool.
// Both are stateless. Malformed answers are PlanningErrors for the agent loop to judge;
// nothing is retried here.
//
// Immutable; any thread, several at once.
#include "kit/inference/model_adapter.h"

namespace kestrova {

class JSONToolPlannerAdapter final : public ModelAdapter {
 public:
  // "planner.json", "JSON Tool Planner", planner, plan and act, stateless, no native tools.
  static const ModelAdapterSpec& staticSpec();

  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // The settings' system prompt as it is; user text outcomeLine + user(goal, windows);
  // the screenshot; no tools. AdapterError wrongObservation for a window observation.
  WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const override;
  // The first JSON object of the text as one action (the extractor's error comes before
  // AdapterError missingMapping for a context without observation). Tool calls are
  // ignored.
  ModelOutput parse(const WireResponse& response, const ParseContext& context) const override;
};

class NativeToolPlannerAdapter final : public ModelAdapter {
 public:
  // "planner.native-tools", "Native Tool Planner", planner, plan and act, stateless,
  // native tools.
  static const ModelAdapterSpec& staticSpec();

  // The system prompt sent for the settings' prompt: the tool-calling instruction alone
  // when the prompt is empty or the JSON planner's default, else that instruction, a
  // blank line and the prompt.
  static std::string systemPrompt(const std::string& configured);

  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // systemPrompt(settings' prompt); user text outcomeLine + toolFirstUser(goal,
  // windows); the screenshot; every agent tool. AdapterError wrongObservation for a
  // window observation.
  WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const override;
  // AdapterError missingMapping first when the context has no observation. The tool
  // calls in order, up to and including the first done; the first call that does not
  // decode fails the whole answer. Without tool calls: one log line and the text read
  // as a JSON action.
  ModelOutput parse(const WireResponse& response, const ParseContext& context) const override;
};

}  // namespace kestrova
