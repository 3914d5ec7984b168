/*
 * Checks that a call may be made, then times assembling, inferring and parsing as three adjoining
 * spans. The adapter shapes the request and reads the answer, and the transport carries both. A
 * throw at any step leaves without a result, and the caller's previous state is not changed.
 */
#include "kit/inference/inference_orchestrator.h"

#include "kit/support/clock.h"

namespace kestrova {

namespace {
// The double representation keeps fractions: 1500 microseconds give 1.5.
double milliseconds(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

InferenceResult InferenceOrchestrator::run(const ModelAdapter& adapter, const InferenceObservation& observation,
                                           const ResolvedSettings& settings, const ParseContext& parseContext,
                                           const TurnState& previousState, CapabilitySet requires_,
                                           const std::optional<ConversationToken>& conversation,
                                           std::stop_token stop) const {
  // With settings 3 (describe, plan) and an adapter of 1 (describe), the result is 1, so a
  // requirement of 2 (plan) is skipped. An empty requirement passes.
  const CapabilitySet have = settings.capabilities.intersection(adapter.spec().capabilities);
  if (!requires_.isSubset(have)) {
    throw InferenceError::skipped({InferenceSkipReason::CapabilityUnsatisfied{requires_, have}});
  }
  // A null transport counts as unavailable and is reported with an empty reason.
  if (!transport || !transport->isAvailable()) {
    throw InferenceError::skipped({InferenceSkipReason::Unavailable{transport ? transport->unavailableReason() : ""}});
  }

  const TimePoint t0 = ContinuousClock::now();
  const WireRequest request = adapter.assemblePrompt(observation, settings);
  const TimePoint t1 = ContinuousClock::now();
  const WireResponse response = conversation ? transport->infer(request, *conversation) : transport->infer(request, stop);
  const TimePoint t2 = ContinuousClock::now();
  ModelOutput output = adapter.parse(response, parseContext);
  const TimePoint t3 = ContinuousClock::now();
  // Must run before the output is moved into the result below; its time is not part of parseMs.
  TurnState nextState = adapter.threadState(previousState, output);

  return InferenceResult{std::move(output), std::move(nextState),
                         InferenceTiming{milliseconds(t1 - t0), milliseconds(t2 - t1), milliseconds(t3 - t2)},
                         InferenceProvenance{adapter.spec().id, transport->label(), have}};
}

}  // namespace kestrova
