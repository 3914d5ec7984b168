#pragma once
// Runs one model call end to end: capability check, availability check, prompt
// assembly, the transport call (inside a conversation when one is given), parsing and
// state threading, with timings and provenance. It never prepares the transport, never
// opens or closes a conversation and never retries. Blocking; several runs may proceed
// at once on one orchestrator as far as the transport allows.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "kit/inference/capability_set.h"
#include "kit/inference/conversation_token.h"
#include "kit/inference/inference_result.h"
#include "kit/inference/inference_transport.h"
#include "kit/inference/model_adapter.h"

namespace kestrova {

struct InferenceOrchestrator {
  std::shared_ptr<InferenceTransport> transport;
  // The current date; durations use the monotonic clock instead.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  // Throws InferenceError (skipped) when `requires_` is not within the capabilities
  // both the settings and the adapter allow (the transport is then not touched), or
  // when the transport is unavailable (nothing is assembled or sent). Errors of the
  // adapter and the transport pass through unchanged. Outside a conversation, a `stop`
  // that can be requested goes to the transport's cancellable infer, which cuts the
  // request when it is.
  InferenceResult run(const ModelAdapter& adapter, const InferenceObservation& observation,
                      const ResolvedSettings& settings, const ParseContext& parseContext,
                      const TurnState& previousState, CapabilitySet requires_,
                      const std::optional<ConversationToken>& conversation, std::stop_token stop = {}) const;
};

}  // namespace kestrova
