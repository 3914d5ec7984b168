#pragma once
// An axis-aligned rectangle: an origin and a size that may be negative. Every reading
// goes through the standardized form (non-negative width and height, the origin moved
// to the minimum corner), so (10, 10, -4, -4) and (6, 6, 4, 4) are the same rectangle.
// The null rectangle (infinite origin, zero size) is what an inset larger than the
// rectangle gives; it contains no point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "kit/geometry/point.h"
#include "kit/geometry/size.h"

namespace kestrova {

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}
  constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  static constexpr Rect null() {
    return Rect(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0);
  }
  bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width * 0.5; }
  double midY() const { return origin.y + size.height * 0.5; }
  double width() const { return std::abs(size.width); }
  double height() const { return std::abs(size.height); }
  bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

  Rect standardized() const { return isNull() ? null() : Rect(minX(), minY(), width(), height()); }

  // Moves every edge inwards by dx and dy (outwards when negative); an inset that
  // leaves a negative width or height gives the null rectangle.
  Rect insetBy(double dx, double dy) const {
    if (isNull()) return null();
    const Rect r = standardized();
    const double w = r.size.width - 2 * dx;
    const double h = r.size.height - 2 * dy;
    if (w < 0 || h < 0) return null();
    return Rect(r.origin.x + dx, r.origin.y + dy, w, h);
  }

  Rect offsetBy(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }

  // The platform's rectangle-contains-point rule: minimum edges included, maximum
  // edges excluded (an empty rectangle contains nothing).
  bool contains(Point p) const {
    if (isNull()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }

  // All four edges included.
  bool containsIncludingEdges(Point p) const {
    if (isNull()) return false;
    return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY();
  }

  bool operator==(const Rect& other) const {
    if (isNull() || other.isNull()) return isNull() && other.isNull();
    const Rect a = standardized();
    const Rect b = other.standardized();
    return a.origin == b.origin && a.size == b.size;
  }
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::Rect> {
  std::size_t operator()(const kestrova::Rect& r) const noexcept {
    if (r.isNull()) return 0x6e756c6c;
    const kestrova::Rect s = r.standardized();
    return kestrova::hashCombine(std::hash<kestrova::Point>{}(s.origin), std::hash<kestrova::Size>{}(s.size));
  }
};
