#pragma once
// Making a screen inventory with a LocateAnything model: the scanner asks the runner for
// a profile's categories in batches and removes duplicate boxes; the provider places the
// scanned items on the desktop of one captured screen.
//
// Scans block the calling thread and send one request at a time, waiting for each
// answer; the request callback runs on that thread before each send (a receiver that
// updates a user interface hops to the main thread itself). Runner failures pass
// through unchanged and end the scan; no partial result is returned. A scan given a stop
// token sends nothing once it is requested, hands it to the runner for the call in
// flight, and ends with Cancelled.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/grounding/locate_anything.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/observation/agent_observation.h"

namespace kestrova {

// (position counted from 1, number of requests, the request), before each send.
using LocateAnythingRequestHandler = std::function<void(int position, int count, const LocateAnythingRequest&)>;

// Intersection area over union area; 0 unless the intersection has a positive width and
// height and the union a positive area.
double intersectionOverUnion(const Rect& a, const Rect& b);

class LocateAnythingInventoryScanner {
 public:
  // A batch size below 1 is stored as 1. The runner is shared with its owner.
  LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner, int batchSize);

  int batchSize() const { return batchSize_; }
  const std::shared_ptr<LocateAnythingRunning>& runner() const { return runner_; }

  // A category profile's list cut into chunks of batchSize (one chunk, perhaps empty,
  // when it fits), one request of the profile's task kind per chunk; the profile's own
  // request for any other task.
  std::vector<LocateAnythingRequest> requests(const LocateAnythingInventoryProfile& profile) const;
  int requestCount(const LocateAnythingInventoryProfile& profile) const;

  // Items "<profile id>-n" with trimmed labels (the profile's display name for a blank
  // or absent one) and the profile task's id as source, duplicates removed.
  std::vector<LocateAnythingInventoryItem> scan(const std::vector<std::uint8_t>& imageData,
                                                const LocateAnythingInventoryProfile& profile,
                                                const LocateAnythingRequestHandler& onRequest = {},
                                                std::stop_token stop = {}) const;

  // Drops every detection whose label (lower-cased, trimmed; two absent labels equal)
  // equals an accepted one's and whose box has an IoU of at least 0.75 with it.
  static std::vector<LocateAnythingDetection> deduplicated(const std::vector<LocateAnythingDetection>& detections);

 private:
  std::shared_ptr<LocateAnythingRunning> runner_;
  int batchSize_;
};

// Where the agent runtime gets a model-made inventory. Calls block; failures are thrown
// (ScreenInventoryError, or the runner's).
class ScreenInventoryProviding {
 public:
  virtual ~ScreenInventoryProviding() = default;
  virtual ScreenInventorySnapshot inventory(const AgentObservation& from,
                                            const LocateAnythingInventoryProfile& profile) = 0;
};

class LocateAnythingScreenInventoryProvider final : public ScreenInventoryProviding {
 public:
  explicit LocateAnythingScreenInventoryProvider(LocateAnythingInventoryScanner scanner);
  LocateAnythingScreenInventoryProvider(std::shared_ptr<LocateAnythingRunning> runner, int batchSize);

  const LocateAnythingInventoryScanner& scanner() const { return scanner_; }
  int requestCount(const LocateAnythingInventoryProfile& profile) const { return scanner_.requestCount(profile); }

  // Fails with missingImageData before sending anything when the observation has no
  // image. Each item's corners are mapped through the observation's chain (image pixels
  // without one); an item with a corner off the display is dropped, leaving a gap in
  // the ids but none in the numbers.
  ScreenInventorySnapshot inventory(const AgentObservation& from, const LocateAnythingInventoryProfile& profile,
                                    const LocateAnythingRequestHandler& onRequest, std::stop_token stop = {}) const;
  ScreenInventorySnapshot inventory(const AgentObservation& from,
                                    const LocateAnythingInventoryProfile& profile) override {
    return inventory(from, profile, {});
  }

 private:
  LocateAnythingInventoryScanner scanner_;
};

}  // namespace kestrova
