#pragma once
// The coordinates in which a model's answer points are expressed.
#include <variant>

#include "kit/geometry/size.h"

namespace kestrova {

struct ModelCoordinateSpace {
  // Pixels of the image resized to `size`; a 0...1000 grid is 1000 by 1000.
  struct DownsampledPixels {
    Size size;
    bool operator==(const DownsampledPixels&) const = default;
  };
  // Pixels of the image exactly as sent.
  struct ImagePixels {
    bool operator==(const ImagePixels&) const = default;
  };
  // Fractions 0...1 of the image's width and height.
  struct NormalizedUnit {
    bool operator==(const NormalizedUnit&) const = default;
  };

  std::variant<DownsampledPixels, ImagePixels, NormalizedUnit> value{ImagePixels{}};

  static ModelCoordinateSpace downsampledPixels(Size size) { return {DownsampledPixels{size}}; }
  static ModelCoordinateSpace imagePixels() { return {ImagePixels{}}; }
  static ModelCoordinateSpace normalizedUnit() { return {NormalizedUnit{}}; }

  bool operator==(const ModelCoordinateSpace&) const = default;
};

}  // namespace kestrova
