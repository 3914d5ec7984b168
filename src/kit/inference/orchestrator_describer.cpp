/*
 * Answers a describe call with one orchestrator run over a window observation and unpacks the text
 * from its result. The overload without a stop token forwards to the one with it, which does the
 * work. Settings and orchestrator are built anew for each call; only the transport and the adapter
 * are shared between calls.
 */
#include "kit/inference/orchestrator_describer.h"

#include "kit/inference/inference_orchestrator.h"
#include "kit/inference/resolved_settings.h"

namespace kestrova {

OrchestratorDescriber::OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport,
                                             std::shared_ptr<const ModelAdapter> adapter, std::int64_t maxTokens,
                                             std::string label)
    : label_(std::move(label)), transport_(std::move(transport)), adapter_(std::move(adapter)), maxTokens_(maxTokens) {}

WindowDescription OrchestratorDescriber::describe(const CapturedImage& image, const std::string& prompt) {
  // A default stop token has no stop state, so this form cannot be cancelled.
  return describe(image, prompt, std::stop_token{});
}

WindowDescription OrchestratorDescriber::describe(const CapturedImage& image, const std::string& prompt,
                                                  std::stop_token stop) {
  ResolvedSettings defaults;
  defaults.systemPrompt = prompt;
  defaults.maxTokens = maxTokens_;
  defaults.maxImages = 1;
  defaults.capabilities = CapabilitySet::describe;
  SettingsOverride override_;
  override_.systemPrompt = prompt;
  override_.maxTokens = maxTokens_;
  override_.allowedCapabilities = CapabilitySet::describe;
  const ResolvedSettings settings = resolve({override_}, defaults);

  const InferenceOrchestrator orchestrator{transport_};
  const InferenceResult result =
      orchestrator.run(*adapter_, InferenceObservation{InferenceObservation::Window{image}}, settings,
                       ParseContext{ModelCoordinateSpace::imagePixels(), std::nullopt}, TurnState::empty(),
                       CapabilitySet::describe, std::nullopt, stop);
  // Only the Text alternative counts: a Mixed output also ends in the empty description, although
  // it carries one.
  if (const auto* text = std::get_if<ModelOutput::Text>(&result.output.value)) return text->description;
  return WindowDescription{"", 0};
}

}  // namespace kestrova
