#pragma once
// The planner that asks one vision-language model, once per step, what to do next. The
// adapter turns the goal, the screen and the candidate windows into a request and the
// answer into actions; the transport carries the request. Each call sends exactly one
// request and never retries: malformed answers, refusals, an unavailable model and
// transport errors reach the caller unchanged (the agent loop decides about retrying).
//
// The planner shares its transport and adapter with whoever built it and keeps only the
// open conversation of the current goal. Calls may come from any thread and may
// overlap (one may start while another waits on the transport); the conversation is
// guarded. Nothing is logged here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/agent/agent_seams.h"
#include "kit/geometry/model_coordinate_space.h"
#include "kit/inference/conversation_token.h"
#include "kit/inference/inference_transport.h"
#include "kit/inference/model_adapter.h"
#include "kit/inference/resolved_settings.h"

namespace kestrova {

class VLMPlanner final : public ActionPlanning {
 public:
  // Stores its arguments unchanged; limits are the configuration's business.
  VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
             ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt, bool conversational);

  // Conversational: opens a conversation on the transport (none when it keeps none).
  // Otherwise forgets any conversation left open. Never closes one: every beginGoal
  // is paired with an endGoal.
  void beginGoal(const std::string& goal) override;
  // Closes the open conversation, once.
  void endGoal() override;

  using ActionPlanning::plan;
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, std::stop_token stop) override;
  // One model call: InferenceError (skipped) when the adapter cannot plan under the
  // planner's settings or the transport is unavailable, with nothing sent; otherwise
  // the adapter's and the transport's errors as they are; Cancelled when `stop` was
  // requested before the request went out or while it ran. The actions of an actions
  // or mixed output; text and region outputs give none.
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, const std::optional<OutcomeFeedback>& outcome,
                                std::stop_token stop) override;
  // Lets the transport release what has been idle too long.
  void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) override;

  // What the adapter is handed every step: this planner's own system prompt (even an
  // empty one), its token limit, no reasoning effort, one image, its coordinate space,
  // capabilities plan and act.
  ResolvedSettings resolvedSettings() const;
  std::optional<ConversationToken> conversation() const;

 private:
  const std::shared_ptr<InferenceTransport> transport_;
  const std::shared_ptr<const ModelAdapter> adapter_;
  const ModelCoordinateSpace space_;
  const std::int64_t maxTokens_;
  const std::string systemPrompt_;
  const bool conversational_;

  mutable std::mutex mutex_;
  std::optional<ConversationToken> conversation_;
};

}  // namespace kestrova
