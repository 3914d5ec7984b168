#pragma once
// Labelled affine steps from desktop points to a model's coordinates, composed into a
// chain that runs forwards (desktop to model) and backwards (model to desktop).
#include <string>
#include <utility>
#include <vector>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"

namespace kestrova {

struct AgentObservation;
struct ModelCoordinateSpace;

// p -> (p.x * scale.dx + offset.x, p.y * scale.dy + offset.y).
struct PixelTransform {
  Vector scale{1, 1};
  Point offset;
  std::string label;  // may be empty

  static PixelTransform identity();
  static PixelTransform translate(Point offset, std::string label);
  static PixelTransform scaling(double factor, std::string label);
  // Maps a point of the parent image into an image of `region` enlarged by `upscale`.
  static PixelTransform crop(const Rect& region, double upscale, std::string label);

  Point apply(Point p) const;
  // The inverse map; an axis with a zero factor gives 0.
  Point invert(Point p) const;
  // The one transform that applies this one first and `next` second.
  PixelTransform then(const PixelTransform& next) const;

  bool operator==(const PixelTransform&) const = default;
};

// Ordered from the desktop end (index 0) to the model end.
struct CoordinateChain {
  std::vector<PixelTransform> transforms;

  CoordinateChain() = default;
  explicit CoordinateChain(std::vector<PixelTransform> transforms) : transforms(std::move(transforms)) {}

  CoordinateChain appending(const PixelTransform& transform) const;
  PixelTransform composed() const;
  Point toModel(Point desktop) const;
  Point resolveToDesktop(Point model) const;
  // The non-empty labels joined by " → ".
  std::string provenance() const;

  // Desktop → "display" → "backingScale" → ("normalize" | "downsample" by space);
  // defined with AgentObservation.
  static CoordinateChain forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space);

  bool operator==(const CoordinateChain&) const = default;
};



namespace coordinate_chain_detail {
inline constexpr const char* kArrow = "\u2192";

inline double factorOver(double numerator, double pixels) { return pixels > 0 ? numerator / pixels : 1; }
}  // namespace coordinate_chain_detail

inline PixelTransform PixelTransform::identity() { return {{1, 1}, {0, 0}, "identity"}; }

inline PixelTransform PixelTransform::translate(Point offset, std::string label) {
  return {{1, 1}, offset, std::move(label)};
}

inline PixelTransform PixelTransform::scaling(double factor, std::string label) {
  return {{factor, factor}, {0, 0}, std::move(label)};
}

inline PixelTransform PixelTransform::crop(const Rect& region, double upscale, std::string label) {
  return {{upscale, upscale}, {-region.minX() * upscale, -region.minY() * upscale}, std::move(label)};
}

inline Point PixelTransform::apply(Point p) const { return {p.x * scale.dx + offset.x, p.y * scale.dy + offset.y}; }

inline Point PixelTransform::invert(Point p) const {
  return {scale.dx != 0 ? (p.x - offset.x) / scale.dx : 0, scale.dy != 0 ? (p.y - offset.y) / scale.dy : 0};
}

inline PixelTransform PixelTransform::then(const PixelTransform& next) const {
  PixelTransform result;
  result.scale = {scale.dx * next.scale.dx, scale.dy * next.scale.dy};
  result.offset = {offset.x * next.scale.dx + next.offset.x, offset.y * next.scale.dy + next.offset.y};
  if (label.empty()) {
    result.label = next.label;
  } else if (next.label.empty()) {
    result.label = label;
  } else {
    result.label = label + coordinate_chain_detail::kArrow + next.label;
  }
  return result;
}

inline CoordinateChain CoordinateChain::appending(const PixelTransform& transform) const {
  CoordinateChain chain = *this;
  chain.transforms.push_back(transform);
  return chain;
}

inline PixelTransform CoordinateChain::composed() const {
  PixelTransform result = PixelTransform::identity();
  for (const auto& t : transforms) result = result.then(t);
  return result;
}

inline Point CoordinateChain::toModel(Point desktop) const {
  for (const auto& t : transforms) desktop = t.apply(desktop);
  return desktop;
}

inline Point CoordinateChain::resolveToDesktop(Point model) const {
  for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) model = it->invert(model);
  return model;
}

inline std::string CoordinateChain::provenance() const {
  std::string text;
  for (const auto& t : transforms) {
    if (t.label.empty()) continue;
    if (!text.empty()) text += std::string(" ") + coordinate_chain_detail::kArrow + " ";
    text += t.label;
  }
  return text;
}

}  // namespace kestrova
