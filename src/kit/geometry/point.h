#pragma once
// A point and a displacement in global display coordinates (origin at the top-left of
// the primary display, y growing downwards, in points).
#include <cstddef>
#include <functional>

#include "kit/support/hash.h"

namespace kestrova {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A displacement between two points.
struct Vector {
  double dx = 0;
  double dy = 0;
  bool operator==(const Vector&) const = default;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::Point> {
  std::size_t operator()(const kestrova::Point& p) const noexcept {
    return kestrova::hashCombine(std::hash<double>{}(p.x), std::hash<double>{}(p.y));
  }
};

template <>
struct std::hash<kestrova::Vector> {
  std::size_t operator()(const kestrova::Vector& v) const noexcept {
    return kestrova::hashCombine(std::hash<double>{}(v.dx), std::hash<double>{}(v.dy));
  }
};
