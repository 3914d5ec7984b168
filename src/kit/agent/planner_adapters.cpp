/*
 * Translates one agent step into a model request, and the model's reply into agent actions. Both
 * adapters build requests with the same helper and decode through ComputerUseToolDecoder with the
 * coordinate mapping of the parse context; they differ in prompts, offered tools and where they
 * look for actions. Failures leave as exceptions, so a caller gets either a complete answer or
 * none.
 */
#include "kit/agent/planner_adapters.h"

#include "kit/agent/agent_tool_catalog.h"
#include "kit/agent/computer_use_tool_decoder.h"
#include "kit/agent/json_action_extractor.h"
#include "kit/inference/agent_planner_prompt.h"
#include "kit/support/log.h"

namespace kestrova {

namespace {

// The result refers into the observation and must not outlive it.
const InferenceObservation::Agent& agentStep(const InferenceObservation& observation) {
  const auto* step = std::get_if<InferenceObservation::Agent>(&observation.value);
  if (!step) throw AdapterError(AdapterError::Kind::wrongObservation);
  return *step;
}

// Fills what both planners send alike. Tool specs are not set here; an adapter that offers tools
// adds them to the returned request.
WireRequest plannerRequest(const InferenceObservation::Agent& step, const ResolvedSettings& settings,
                           std::string systemPrompt, std::string userText) {
  WireRequest request;
  request.systemPrompt = std::move(systemPrompt);
  request.userText = std::move(userText);
  request.image = step.observation.imageData;
  request.maxTokens = settings.maxTokens;
  request.outcome = step.outcome;
  return request;
}

CoordinateMapping requiredMapping(const ParseContext& context) {
  auto mapping = context.mapping();
  if (!mapping) throw AdapterError(AdapterError::Kind::missingMapping);
  return std::move(*mapping);
}

}  // namespace

const ModelAdapterSpec& JSONToolPlannerAdapter::staticSpec() {
  // Initialized once, even under concurrent first calls, and alive until program exit, so callers
  // may keep the reference.
  static const ModelAdapterSpec spec{"planner.json", "JSON Tool Planner", ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act}, false, false};
  return spec;
}

WireRequest JSONToolPlannerAdapter::assemblePrompt(const InferenceObservation& observation,
                                                   const ResolvedSettings& settings) const {
  const auto& step = agentStep(observation);
  return plannerRequest(step, settings, settings.systemPrompt,
                        AgentPlannerPrompt::outcomeLine(step.outcome) + AgentPlannerPrompt::user(step.goal, step.context));
}

ModelOutput JSONToolPlannerAdapter::parse(const WireResponse& response, const ParseContext& context) const {
  const ComputerToolInput input = JSONActionExtractor::parse(response.rawText);
  const CoordinateMapping mapping = requiredMapping(context);
  return ModelOutput{ModelOutput::Actions{{ComputerUseToolDecoder::decode(input, mapping)}}};
}

const ModelAdapterSpec& NativeToolPlannerAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"planner.native-tools", "Native Tool Planner", ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act}, false, true};
  return spec;
}

std::string NativeToolPlannerAdapter::systemPrompt(const std::string& configured) {
  // The comparison is exact: the JSON default counts as nothing configured, but the same text with
  // one changed character is appended like any custom prompt.
  if (configured.empty() || configured == AgentPlannerPrompt::system()) return AgentPlannerPrompt::toolFirstSystem();
  return AgentPlannerPrompt::toolFirstSystem() + "\n\n" + configured;
}

WireRequest NativeToolPlannerAdapter::assemblePrompt(const InferenceObservation& observation,
                                                     const ResolvedSettings& settings) const {
  const auto& step = agentStep(observation);
  WireRequest request =
      plannerRequest(step, settings, systemPrompt(settings.systemPrompt),
                     AgentPlannerPrompt::outcomeLine(step.outcome) + AgentPlannerPrompt::toolFirstUser(step.goal, step.context));
  request.toolSpecs = AgentToolSpecs::all();
  return request;
}

ModelOutput NativeToolPlannerAdapter::parse(const WireResponse& response, const ParseContext& context) const {
  // Both branches below need the mapping, so it is required before any of the reply is read.
  const CoordinateMapping mapping = requiredMapping(context);
  std::vector<AgentAction> actions;
  // An absent list and an empty one both mean that the model called no tool.
  if (response.toolCalls && !response.toolCalls->empty()) {
    for (const WireToolCall& call : *response.toolCalls) {
      // A throw here discards the actions already collected, so a partly decoded plan never
      // reaches the caller.
      actions.push_back(ComputerUseToolDecoder::decode(call, mapping));
      // The check follows the append, so the done itself is kept. Later calls are not even
      // decoded: for a click, a done and a malformed call, the result is two actions and no error.
      if (std::holds_alternative<AgentAction::Done>(actions.back().value)) break;
    }
  } else {
    Log::agent().notice("native planner: no tool call this turn \u2014 falling back to rawText JSON parse");
    // A reply in plain prose has no JSON object, so it ends in a malformedToolOutput error rather
    // than an empty plan.
    actions.push_back(ComputerUseToolDecoder::decode(JSONActionExtractor::parse(response.rawText), mapping));
  }
  // The list holds at least one action here: the loop had a call to decode, or the fallback added
  // one.
  return ModelOutput{ModelOutput::Actions{std::move(actions)}};
}

}  // namespace kestrova
