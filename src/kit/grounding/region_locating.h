#pragma once
// Finding a described target ("the Save button") on a captured screen as a desktop
// point: the locator interface with its budget, result and progress events, and the
// coarse-to-fine locator that zooms into grid tiles with a vision model before asking
// for the exact point.
//
// Locators answer "not found" with an absent result; nothing here throws. Every call
// blocks its caller; seam calls of one locate run one after another on the caller's
// thread, and progress callbacks are invoked synchronously there and must not block.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/observation/agent_observation.h"
#include "kit/observation/coordinate_chain.h"

namespace kestrova {

// How much a locator may spend on one target. The constructor clamps: depth at least
// 0, calls at least 1, tile size at least 1 (and 1 for a value that is not a number).
struct LocateBudget {
  int maxDepth = 2;           // most zoom levels
  int maxCalls = 6;           // most model calls, coarse and fine
  double minTileSize = 96;    // smallest tile side worth zooming into, in pixels of the tiled image

  LocateBudget() = default;
  LocateBudget(int maxDepth, int maxCalls, double minTileSize);
  // Depth 2, 6 calls, tiles of 96 pixels.
  static LocateBudget default_() { return {}; }

  bool operator==(const LocateBudget&) const = default;
};

struct LocatedPoint {
  Point desktopPoint;
  double confidence = 1.0;
  bool operator==(const LocatedPoint&) const = default;
};

// A locator's progress event.
struct LocateStep {
  // At zoom level `depth` (0 for the full screenshot) the model picked tile `tile`,
  // whose rectangle in that level's image pixels is `region`.
  struct Zoomed {
    int depth = 0;
    int tile = 0;
    Rect region;
    bool operator==(const Zoomed&) const = default;
  };
  // The target is not visible at level `depth`; -1: the final point fell off the display.
  struct NotVisible {
    int depth = 0;
    bool operator==(const NotVisible&) const = default;
  };
  struct Pinpointed {
    Point desktop;
    bool operator==(const Pinpointed&) const = default;
  };

  std::variant<Zoomed, NotVisible, Pinpointed> value;

  static LocateStep zoomed(int depth, int tile, Rect region) { return {Zoomed{depth, tile, region}}; }
  static LocateStep notVisible(int depth) { return {NotVisible{depth}}; }
  static LocateStep pinpointed(Point desktop) { return {Pinpointed{desktop}}; }

  bool operator==(const LocateStep&) const = default;
};

using LocateStepHandler = std::function<void(const LocateStep&)>;

// A region locator, shared (std::shared_ptr) by whoever built it; callable from any
// thread, one locate at a time per caller.
class RegionLocating {
 public:
  virtual ~RegionLocating() = default;
  // The target's desktop point, or nothing when it was not found.
  virtual std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                             const LocateBudget& budget) = 0;
  // Releases model resources idle too long under the policy. Default: nothing.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now);
};

// The vision model behind the coarse-to-fine locator; an edition supplies it.
class RegionVLM {
 public:
  virtual ~RegionVLM() = default;
  // The number (1 ... grid²) of the tile of the image that holds the target; below 1
  // when the target is not visible.
  virtual int pickTile(const std::vector<std::uint8_t>& imageData, int grid, const std::string& target) = 0;
  // The target's point in the image's pixels, or nothing.
  virtual std::optional<Point> pinpoint(const std::vector<std::uint8_t>& imageData, const std::string& target) = 0;
};

struct CroppedImage {
  std::vector<std::uint8_t> png;
  Size size;           // pixels
  PixelTransform step;  // pixels of the cropped image to pixels of the crop
  bool operator==(const CroppedImage&) const = default;
};

// Cuts tiles out of an image; an edition supplies it.
class TileImaging {
 public:
  virtual ~TileImaging() = default;
  // The region (pixels of the image) cut out and scaled for a screenshot whose longer
  // side is `upscale` pixels long; nothing when cropping fails.
  virtual std::optional<CroppedImage> crop(const std::vector<std::uint8_t>& imageData, const Rect& region,
                                           double upscale) = 0;
};

namespace ImageTiling {
// grid × grid tiles in row-major order, labelled 1 (top left) to grid² (bottom right),
// not snapped to whole pixels; none for a grid below 1 or a size that is not positive.
std::vector<std::pair<int, Rect>> tiles(Size of, int grid);
}  // namespace ImageTiling

// Zooms into the tile the model picks, level by level within the budget (one call is
// always kept for the final pinpoint), then resolves the pinpointed pixel through the
// observation's chain plus the crop steps. A tile number that matches no tile, or a
// failed crop, ends zooming on the last good image. Confidence is always 1.
class CoarseToFineLocator final : public RegionLocating {
 public:
  // A grid below 2 is stored as 2. A null tiler: no zooming, the model pinpoints on the
  // whole screen.
  CoarseToFineLocator(std::shared_ptr<RegionVLM> vlm, std::shared_ptr<TileImaging> tiler, int grid,
                      LocateStepHandler onStep = {});

  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                     const LocateBudget& budget) override;

  int grid() const { return grid_; }

 private:
  void report(const LocateStep& step) const {
    if (onStep_) onStep_(step);
  }

  std::shared_ptr<RegionVLM> vlm_;
  std::shared_ptr<TileImaging> tiler_;
  int grid_;
  LocateStepHandler onStep_;
};

}  // namespace kestrova
