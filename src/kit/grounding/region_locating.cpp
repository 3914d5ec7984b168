/*
 * Closes in on a target by letting a vision model pick one grid tile after another, then has the
 * model name the exact pixel in the last crop and maps it to the desktop. The image, its pixel
 * size and the coordinate chain describe one state in locate() and have to change together on each
 * zoom. Tile numbers are turned into rectangles here by the same row-major arithmetic that tiles()
 * uses, so the two must stay in step.
 */
#include "kit/grounding/region_locating.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

// The rectangle of tile `label` as tiles() lays it out, without building the list.
std::optional<Rect> tileRect(Size of, int grid, int label) {
  // Widened before multiplying, because grid * grid overflows an int once grid passes 46340.
  const long long count = static_cast<long long>(grid) * grid;
  if (grid <= 0 || !(of.width > 0) || !(of.height > 0) || label < 1 || label > count) return std::nullopt;
  // Labels start at 1, so 1 is taken off first: with grid 3, label 6 gives row 1, column 2.
  const int row = (label - 1) / grid, column = (label - 1) % grid;
  const double w = of.width / grid, h = of.height / grid;
  return Rect(w * column, h * row, w, h);
}

}  // namespace

// NaN needs its own test because it compares false with everything; if it were kept, the tile size
// check in locate() could not pass and zooming would be off.
LocateBudget::LocateBudget(int maxDepth, int maxCalls, double minTileSize)
    : maxDepth(std::max(maxDepth, 0)),
      maxCalls(std::max(maxCalls, 1)),
      minTileSize(std::isnan(minTileSize) || minTileSize < 1 ? 1 : minTileSize) {}

void RegionLocating::idleSweep(const ModelLifecyclePolicy&, ModelLifecyclePolicy::TimePoint) {}

std::vector<std::pair<int, Rect>> ImageTiling::tiles(Size of, int grid) {
  std::vector<std::pair<int, Rect>> out;
  // Written as !(x > 0) so that a NaN side is refused along with zero and negative ones.
  if (grid <= 0 || !(of.width > 0) || !(of.height > 0)) return out;
  const double w = of.width / grid, h = of.height / grid;
  out.reserve(static_cast<std::size_t>(grid) * static_cast<std::size_t>(grid));
  for (int row = 0; row < grid; ++row) {
    for (int column = 0; column < grid; ++column) {
      out.emplace_back(row * grid + column + 1, Rect(w * column, h * row, w, h));
    }
  }
  return out;
}

CoarseToFineLocator::CoarseToFineLocator(std::shared_ptr<RegionVLM> vlm, std::shared_ptr<TileImaging> tiler,
                                         int grid, LocateStepHandler onStep)
    : vlm_(std::move(vlm)), tiler_(std::move(tiler)), grid_(std::max(grid, 2)), onStep_(std::move(onStep)) {}

std::optional<LocatedPoint> CoarseToFineLocator::locate(const std::string& target,
                                                        const AgentObservation& observation,
                                                        const LocateBudget& budget) {
  if (!observation.imageData) return std::nullopt;
  CoordinateChain chain = observation.chain
                              ? *observation.chain
                              : CoordinateChain::forObservation(observation, ModelCoordinateSpace::imagePixels());
  std::vector<std::uint8_t> image = *observation.imageData;
  Size size = observation.pixelSize;
  // Taken once from the full screenshot, so crops at each depth are requested for the same longer
  // side.
  const double upscale = std::max(observation.pixelSize.width, observation.pixelSize.height);
  // Holds one call back for pinpoint(): a budget of 6 allows 5 tile picks, a budget of 1 allows
  // none.
  const int coarseAllowance = std::max(budget.maxCalls - 1, 0);
  int depth = 0;
  int calls = 0;

  // Without a tiler nothing can be cut out: the model pinpoints on the whole screen.
  while (tiler_ && depth < budget.maxDepth && calls < coarseAllowance &&
         std::min(size.width, size.height) / grid_ >= budget.minTileSize) {
    const int tile = vlm_->pickTile(image, grid_, target);
    ++calls;
    if (tile < 1) {
      report(LocateStep::notVisible(depth));
      return std::nullopt;
    }
    const auto region = tileRect(size, grid_, tile);
    // Leaving the loop here, or after a failed crop, keeps image, size and chain as they were, so
    // the pinpoint below still matches them.
    if (!region) break;
    auto cropped = tiler_->crop(image, *region, upscale);
    if (!cropped) break;
    report(LocateStep::zoomed(depth, tile, *region));
    // The next tile is measured in the new size and the final point is in the new image's pixels,
    // so a missing step here would shift the desktop point.
    chain.transforms.push_back(cropped->step);
    image = std::move(cropped->png);
    size = cropped->size;
    ++depth;
  }

  // Reached with calls to spare unless maxCalls was set below 1 directly on the struct, past the
  // constructor's clamp; then the model is not asked.
  if (calls >= budget.maxCalls) return std::nullopt;
  const auto point = vlm_->pinpoint(image, target);
  if (!point) return std::nullopt;
  const Point desktop = chain.resolveToDesktop(*point);
  if (!observation.displayBounds.containsIncludingEdges(desktop)) {
    report(LocateStep::notVisible(-1));
    return std::nullopt;
  }
  report(LocateStep::pinpointed(desktop));
  return LocatedPoint{desktop, 1.0};
}

}  // namespace kestrova
