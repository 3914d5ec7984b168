#pragma once
// A LocateAnything runner over an inference transport (an OpenAI-compatible server, for
// instance): each request goes out as one model call with the request's prompt and the
// image, and the tagged boxes of the answer are read by LocateAnythingOutputParser. An
// answer without tags finds nothing.
#include <cstdint>
#include <memory>

#include "kit/grounding/locate_anything.h"
#include "kit/inference/inference_transport.h"

namespace kestrova {

// Shares the transport with its owner; safe to call from several threads as far as the
// transport is. Transport failures are thrown unchanged.
class TransportLocateAnythingRunner final : public LocateAnythingRunning {
 public:
  static constexpr std::int64_t kDefaultMaxTokens = 2048;

  explicit TransportLocateAnythingRunner(std::shared_ptr<InferenceTransport> transport,
                                         std::int64_t maxTokens = kDefaultMaxTokens);

  using LocateAnythingRunning::detect;
  std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>& imageData,
                                              const LocateAnythingRequest& request) override;
  // The stop reaches the transport's call: a call in flight is cut.
  std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>& imageData,
                                              const LocateAnythingRequest& request, std::stop_token stop) override;
  // The transport's idle sweep.
  void unloadIdleContext(const ModelLifecyclePolicy& policy, TimePoint now) override;

 private:
  std::shared_ptr<InferenceTransport> transport_;
  std::int64_t maxTokens_;
};

}  // namespace kestrova
