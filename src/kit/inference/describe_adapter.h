#pragma once
// The adapter of window-describing vision models: the caller's describe prompt is the
// system prompt, the window image the only content, and the trimmed answer comes back
// as a description (confidence 0.8, or 0 when the answer is empty).
#include "kit/inference/model_adapter.h"

namespace kestrova {

class DescribeAdapter final : public ModelAdapter {
 public:
  // "vlm.describe", "Window Describe VLM", vision, describe, stateless, no native tools.
  static const ModelAdapterSpec& staticSpec();

  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // AdapterError wrongObservation for an agent step, unsupportedImage for a deferred image.
  WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const override;
  // Never throws; tool calls and the context are ignored.
  ModelOutput parse(const WireResponse& response, const ParseContext& context) const override;
};

}  // namespace kestrova
