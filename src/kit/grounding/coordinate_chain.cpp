/*
 * Converts points between the desktop and the coordinates a model works in. A chain applies its
 * steps in order to go to the model and inverts them in reverse order to come back.
 * forObservation() builds the usual chain from a captured screen, and CoordinateMapping uses it
 * when the observation carries none of its own. Zero sizes and factors are replaced by fallbacks
 * rather than divided by.
 */
#include "kit/grounding/coordinate_chain.h"

#include <variant>

#include "kit/grounding/agent_observation.h"
#include "kit/grounding/coordinate_mapping.h"
#include "kit/inference/model_coordinate_space.h"

namespace kestrova {

namespace {
constexpr const char* kArrow = "\u2192";

// Without a usable pixel count the factor is 1, which leaves the axis unscaled.
double factorOver(double numerator, double pixels) { return pixels > 0 ? numerator / pixels : 1; }
}  // namespace

PixelTransform PixelTransform::identity() { return {{1, 1}, {0, 0}, "identity"}; }

PixelTransform PixelTransform::translate(Point offset, std::string label) {
  return {{1, 1}, offset, std::move(label)};
}

PixelTransform PixelTransform::scaling(double factor, std::string label) {
  return {{factor, factor}, {0, 0}, std::move(label)};
}

PixelTransform PixelTransform::crop(const Rect& region, double upscale, std::string label) {
  // The offset is added after scaling, so the region's origin has to be scaled too. With a region
  // at x = 100 and an upscale of 2, the parent point 110 becomes 220 - 200 = 20.
  return {{upscale, upscale}, {-region.minX() * upscale, -region.minY() * upscale}, std::move(label)};
}

Point PixelTransform::apply(Point p) const { return {p.x * scale.dx + offset.x, p.y * scale.dy + offset.y}; }

Point PixelTransform::invert(Point p) const {
  return {scale.dx != 0 ? (p.x - offset.x) / scale.dx : 0, scale.dy != 0 ? (p.y - offset.y) / scale.dy : 0};
}

PixelTransform PixelTransform::then(const PixelTransform& next) const {
  PixelTransform result;
  result.scale = {scale.dx * next.scale.dx, scale.dy * next.scale.dy};
  // This offset passes through the next step's scale as well. Scale 2 with offset 3, then scale 5
  // with offset 1, gives (2x + 3) * 5 + 1 = 10x + 16.
  result.offset = {offset.x * next.scale.dx + next.offset.x, offset.y * next.scale.dy + next.offset.y};
  if (label.empty()) {
    result.label = next.label;
  } else if (next.label.empty()) {
    result.label = label;
  } else {
    result.label = label + kArrow + next.label;
  }
  return result;
}

CoordinateChain CoordinateChain::appending(const PixelTransform& transform) const {
  CoordinateChain chain = *this;
  chain.transforms.push_back(transform);
  return chain;
}

PixelTransform CoordinateChain::composed() const {
  // The starting identity carries a label, so the composed label begins with "identity", which
  // provenance() does not show.
  PixelTransform result = PixelTransform::identity();
  for (const auto& t : transforms) result = result.then(t);
  return result;
}

Point CoordinateChain::toModel(Point desktop) const {
  for (const auto& t : transforms) desktop = t.apply(desktop);
  return desktop;
}

Point CoordinateChain::resolveToDesktop(Point model) const {
  for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) model = it->invert(model);
  return model;
}

std::string CoordinateChain::provenance() const {
  std::string text;
  for (const auto& t : transforms) {
    if (t.label.empty()) continue;
    if (!text.empty()) text += std::string(" ") + kArrow + " ";
    text += t.label;
  }
  return text;
}

CoordinateChain CoordinateChain::forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space) {
  const Rect& bounds = observation.displayBounds;
  const double s = observation.scaleFactor > 0 ? observation.scaleFactor : 1;
  // The display origin is removed before scaling because it is in points. On a display starting at
  // x = 1920 with scale 2, desktop x = 2020 becomes 100 and then pixel 200.
  CoordinateChain chain({PixelTransform::translate({-bounds.minX(), -bounds.minY()}, "display"),
                         PixelTransform::scaling(s, "backingScale")});
  const Size pixels = observation.pixelSize;
  if (std::holds_alternative<ModelCoordinateSpace::NormalizedUnit>(space.value)) {
    chain.transforms.push_back({{factorOver(1, pixels.width), factorOver(1, pixels.height)}, {0, 0}, "normalize"});
  } else if (const auto* down = std::get_if<ModelCoordinateSpace::DownsampledPixels>(&space.value)) {
    chain.transforms.push_back({{factorOver(down->size.width, pixels.width), factorOver(down->size.height, pixels.height)},
                                {0, 0},
                                "downsample"});
  }
  // For a space that is neither normalized nor downsampled, the chain ends at image pixels.
  return chain;
}

Point CoordinateMapping::toImagePixels(Point p) const {
  const Size pixels = observation.pixelSize;
  if (std::holds_alternative<ModelCoordinateSpace::NormalizedUnit>(space.value)) {
    return {p.x * pixels.width, p.y * pixels.height};
  }
  if (const auto* down = std::get_if<ModelCoordinateSpace::DownsampledPixels>(&space.value)) {
    // Undoes the downsampling per axis: in an image 4000 wide that was reduced to 1000, x = 250
    // gives 250 * 4000 / 1000 = 1000.
    return {down->size.width > 0 ? p.x * pixels.width / down->size.width : p.x,
            down->size.height > 0 ? p.y * pixels.height / down->size.height : p.y};
  }
  return p;
}

std::optional<Point> CoordinateMapping::toGlobalPoint(Point p) const {
  const CoordinateChain chain =
      observation.chain ? *observation.chain : CoordinateChain::forObservation(observation, space);
  const Point q = chain.resolveToDesktop(p);
  const Rect& b = observation.displayBounds;
  // Points on the display's edges count as inside. A point beyond them gives no result instead of
  // being pulled back to the border, and NaN fails the comparisons too.
  if (q.x >= b.minX() && q.x <= b.maxX() && q.y >= b.minY() && q.y <= b.maxY()) return q;
  return std::nullopt;
}

}  // namespace kestrova
