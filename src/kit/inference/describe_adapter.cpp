/*
 * Turns a window observation into a wire request and the model's raw answer into a description.
 * The two steps share no state, so one adapter object can serve several calls.
 */
#include "kit/inference/describe_adapter.h"

#include "kit/support/text.h"

namespace kestrova {

const ModelAdapterSpec& DescribeAdapter::staticSpec() {
  // Built once, on first use, so the returned reference stays valid for later callers.
  static const ModelAdapterSpec spec{"vlm.describe", "Window Describe VLM", ModelModality::vision,
                                     CapabilitySet::describe, false, false};
  return spec;
}

WireRequest DescribeAdapter::assemblePrompt(const InferenceObservation& observation,
                                            const ResolvedSettings& settings) const {
  // get_if gives null when the variant holds an agent step.
  const auto* window = std::get_if<InferenceObservation::Window>(&observation.value);
  if (!window) throw AdapterError(AdapterError::Kind::wrongObservation);
  const auto* png = window->image.handle.pngBytes();
  if (!png) throw AdapterError(AdapterError::Kind::unsupportedImage);
  WireRequest request;
  request.systemPrompt = settings.systemPrompt;
  request.image = *png;
  request.maxTokens = settings.maxTokens;
  return request;
}

ModelOutput DescribeAdapter::parse(const WireResponse& response, const ParseContext&) const {
  // Trimming comes before the emptiness test, so an answer of blanks alone gets confidence 0.
  const std::string text(trimWhitespace(response.rawText));
  const double confidence = text.empty() ? 0.0 : 0.8;
  return ModelOutput{ModelOutput::Text{WindowDescription{text, confidence}}};
}

}  // namespace kestrova
