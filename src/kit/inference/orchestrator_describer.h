#pragma once
// One transport and one adapter packaged as a window describer: each describe() runs
// the orchestrator's sequence with the prompt as the system prompt and only the
// describe capability permitted. Immutable; describe() may run for several windows at
// once, as far as the transport allows.
#include <cstdint>
#include <memory>
#include <string>

#include "kit/inference/inference_transport.h"
#include "kit/inference/model_adapter.h"
#include "kit/window_search/window_describing.h"

namespace kestrova {

class OrchestratorDescriber final : public WindowDescribing {
 public:
  OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                        std::int64_t maxTokens, std::string label);

  std::string label() const override { return label_; }
  bool prepare() override { return transport_->prepare(); }
  bool isAvailable() override { return transport_->isAvailable(); }
  // Skips (InferenceError), adapter errors (unsupportedImage for a deferred image) and
  // transport errors are thrown unchanged; an answer that is not text gives an empty
  // description with confidence 0.
  WindowDescription describe(const CapturedImage& image, const std::string& prompt) override;
  // The same over the transport's cancellable infer: a stop request cuts the request.
  WindowDescription describe(const CapturedImage& image, const std::string& prompt, std::stop_token stop) override;
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override {
    transport_->idleSweep(policy, now);
  }

 private:
  std::string label_;
  std::shared_ptr<InferenceTransport> transport_;
  std::shared_ptr<const ModelAdapter> adapter_;
  std::int64_t maxTokens_;
};

}  // namespace kestrova
