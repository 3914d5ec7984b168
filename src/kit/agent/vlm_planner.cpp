/*
 * Asks a model for the next agent actions: a plan call packs the goal, observation, windows and
 * earlier outcome into one inference request and returns just the actions from the answer. Calls
 * made between beginGoal and endGoal can share one transport conversation, whose token is kept
 * under the mutex.
 */
#include "kit/agent/vlm_planner.h"

#include "kit/inference/agent_planner_prompt.h"
#include "kit/inference/inference_orchestrator.h"
#include "kit/support/task.h"

namespace kestrova {

VLMPlanner::VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                       ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt,
                       bool conversational)
    : transport_(std::move(transport)),
      adapter_(std::move(adapter)),
      space_(space),
      maxTokens_(maxTokens),
      systemPrompt_(std::move(systemPrompt)),
      conversational_(conversational) {}

void VLMPlanner::beginGoal(const std::string& /*goal*/) {
  std::optional<ConversationToken> opened;
  // The transport is called before the lock is taken, so a slow opening does not hold up
  // conversation(). A planner that is not conversational stores no token, and its plan calls then
  // run without one.
  if (conversational_ && transport_) opened = transport_->openConversation(maxTokens_);
  std::lock_guard lock(mutex_);
  conversation_ = std::move(opened);
}

void VLMPlanner::endGoal() {
  std::optional<ConversationToken> open;
  {
    std::lock_guard lock(mutex_);
    // Swapping takes the token out under the lock, so a repeated or concurrent endGoal finds none
    // and the same token is not closed twice. The transport call follows once the lock is
    // released.
    open.swap(conversation_);
  }
  if (open && transport_) transport_->closeConversation(*open);
}

std::optional<ConversationToken> VLMPlanner::conversation() const {
  std::lock_guard lock(mutex_);
  return conversation_;
}

ResolvedSettings VLMPlanner::resolvedSettings() const {
  ResolvedSettings base;
  base.systemPrompt = AgentPlannerPrompt::system();
  base.maxTokens = maxTokens_;
  base.maxImages = 1;
  base.capabilities = {CapabilitySet::plan, CapabilitySet::act};
  SettingsOverride own;
  // The constructor's prompt, token limit and coordinate space go in as an override, next to a
  // base that holds the built-in planner prompt.
  own.systemPrompt = systemPrompt_;
  own.maxTokens = maxTokens_;
  own.coordinateSpace = space_;
  own.allowedCapabilities = CapabilitySet{CapabilitySet::plan, CapabilitySet::act};
  return resolve({own}, base);
}

std::vector<AgentAction> VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                          const std::vector<WindowInfo>& context, std::stop_token stop) {
  // The form without feedback is the longer one with no outcome, so both share the same
  // cancellation and parsing.
  return plan(goal, observation, context, std::nullopt, std::move(stop));
}

std::vector<AgentAction> VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                          const std::vector<WindowInfo>& context,
                                          const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) {
  // A stop requested before the call ends it here, before a request is built or sent.
  throwIfCancelled(stop);
  const ResolvedSettings settings = resolvedSettings();
  const InferenceObservation step{InferenceObservation::Agent{goal, observation, context, outcome}};
  const ParseContext parseContext{space_, observation};
  const InferenceOrchestrator orchestrator{transport_};
  // The stop cuts the request while it runs (outside a conversation; inside one, the
  // answer of a call it did not cut is dropped). A cut call ends as cancelled, whatever
  // error the cut made the transport report.
  InferenceResult result = [&] {
    try {
      return orchestrator.run(*adapter_, step, settings, parseContext, TurnState::empty(), CapabilitySet::plan,
                              conversation(), stop);
    } catch (...) {
      throwIfCancelled(stop);
      throw;
    }
  }();
  throwIfCancelled(stop);
  // The actions are moved out of the local result. Output of another kind gives an empty list,
  // which the caller cannot tell from an answer that held no actions.
  if (auto* actions = std::get_if<ModelOutput::Actions>(&result.output.value)) return std::move(actions->actions);
  if (auto* mixed = std::get_if<ModelOutput::Mixed>(&result.output.value)) return std::move(mixed->actions);
  return {};
}

void VLMPlanner::idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) {
  if (transport_) transport_->idleSweep(policy, now);
}

}  // namespace kestrova
