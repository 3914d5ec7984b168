#pragma once
// A width and a height in points.
#include <functional>

#include "kit/geometry/point.h"

namespace kestrova {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::Size> {
  std::size_t operator()(const kestrova::Size& s) const noexcept {
    return kestrova::hashCombine(std::hash<double>{}(s.width), std::hash<double>{}(s.height));
  }
};
