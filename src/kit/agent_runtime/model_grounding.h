#pragma once
// The planner's own vision model as the grounded planner's two helpers: the typer that
// names the next intent, and the coarse-to-fine locator's tile picker and pinpointer.
// Each answer is one model call through the given transport; the answers are read as
// hostile text. Failures (transport errors, a cancelled call, an answer that cannot be
// read) are logged to "agent" and answered as "nothing": no intent, tile 0, no point.
//
// Share the transport with their owner; one call at a time per caller, any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/agent/grounded_planner.h"
#include "kit/grounding/region_locating.h"
#include "kit/inference/inference_transport.h"

namespace kestrova {

// The pixel size in a PNG file's header; nothing for bytes that are not a PNG.
std::optional<Size> pngPixelSize(const std::vector<std::uint8_t>& imageData);

class TransportRegionVLM final : public RegionVLM {
 public:
  TransportRegionVLM(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens);

  // Reads the first whole number of the answer.
  int pickTile(const std::vector<std::uint8_t>& imageData, int grid, const std::string& target) override;
  // Reads {"x": …, "y": …} from the answer; a point outside the image is nothing.
  std::optional<Point> pinpoint(const std::vector<std::uint8_t>& imageData, const std::string& target) override;

  static WireRequest pickTileRequest(const std::vector<std::uint8_t>& imageData, int grid, const std::string& target,
                                     std::int64_t maxTokens);
  static WireRequest pinpointRequest(const std::vector<std::uint8_t>& imageData, const std::string& target,
                                     std::int64_t maxTokens);

 private:
  std::shared_ptr<InferenceTransport> transport_;
  std::int64_t maxTokens_;
};

// Asks for {"intent": "click" | "doubleClick" | "rightClick" | "type" | "scroll" | "done",
// "target": …, "text": …, "reason": …, "direction": …, "amount": …}.
class TransportActionTyper final : public ActionTyping {
 public:
  TransportActionTyper(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens);

  std::optional<GroundedIntent> intent(const std::string& goal, const AgentObservation& observation,
                                       const std::vector<WindowInfo>& context) override;

  // The intent of an answer, or nothing.
  static std::optional<GroundedIntent> readIntent(const std::string& answer);

 private:
  std::shared_ptr<InferenceTransport> transport_;
  std::int64_t maxTokens_;
};

}  // namespace kestrova
