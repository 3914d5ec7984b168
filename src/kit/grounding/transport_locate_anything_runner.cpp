/*
 * Sends each detection request as one model call over the shared transport and parses the raw
 * answer text into detections. Both detect forms end in the one that takes a stop token, so the
 * wire request is built in a single place.
 */
#include "kit/grounding/transport_locate_anything_runner.h"

#include "kit/grounding/locate_anything_output_parser.h"

namespace kestrova {

TransportLocateAnythingRunner::TransportLocateAnythingRunner(std::shared_ptr<InferenceTransport> transport,
                                                             std::int64_t maxTokens)
    : transport_(std::move(transport)), maxTokens_(maxTokens) {}

std::vector<LocateAnythingDetection> TransportLocateAnythingRunner::detect(const std::vector<std::uint8_t>& imageData,
                                                                           const LocateAnythingRequest& request) {
  // A default stop token has no stop source, so this call can never be cancelled through it.
  return detect(imageData, request, std::stop_token{});
}

std::vector<LocateAnythingDetection> TransportLocateAnythingRunner::detect(const std::vector<std::uint8_t>& imageData,
                                                                           const LocateAnythingRequest& request,
                                                                           std::stop_token stop) {
  WireRequest wire;
  wire.userText = request.prompt();
  wire.image = imageData;
  wire.maxTokens = maxTokens_;
  // Zero asks for the least random output, so repeated scans of one image tend to agree.
  wire.temperature = 0;
  return LocateAnythingOutputParser::parse(transport_->infer(wire, std::move(stop)).rawText);
}

void TransportLocateAnythingRunner::unloadIdleContext(const ModelLifecyclePolicy& policy, TimePoint now) {
  transport_->idleSweep(policy, now);
}

}  // namespace kestrova
