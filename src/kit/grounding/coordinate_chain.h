#pragma once
// Labelled affine steps from desktop points to a model's coordinates, composed into a
// chain that runs forwards (desktop to model) and backwards (model to desktop).
#include <string>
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

  // Desktop → "display" → "backingScale" → ("normalize" | "downsample" by space).
  static CoordinateChain forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space);

  bool operator==(const CoordinateChain&) const = default;
};

}  // namespace kestrova
