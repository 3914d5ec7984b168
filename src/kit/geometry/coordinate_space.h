#pragma once
// Conversions between the window core's top-left coordinates (origin at the top-left of
// the primary display, y down) and bottom-left coordinates (origin at the bottom-left of
// the primary display, y up), which some placement code works in. Both are the same flip
// around the primary display's height.
#include <functional>

#include "kit/geometry/rect.h"

namespace kestrova {

struct CoordinateSpace {
  // The height of the primary display, read on every call from the installed source;
  // 0 without a source or without displays.
  static double primaryHeight();
  // Installs the source of the primary display's height (the application layer reads
  // its screens); nullptr removes it. Thread-safe.
  static void setPrimaryHeightSource(std::function<double()> source);

  static Rect topLeft(const Rect& fromCocoa) { return topLeft(fromCocoa, primaryHeight()); }
  static Rect cocoa(const Rect& fromTopLeft) { return cocoa(fromTopLeft, primaryHeight()); }

  // x kept; y = primaryHeight - maxY; size kept.
  static Rect topLeft(const Rect& fromCocoa, double primaryHeight) {
    return Rect(fromCocoa.minX(), primaryHeight - fromCocoa.maxY(), fromCocoa.width(), fromCocoa.height());
  }
  static Rect cocoa(const Rect& fromTopLeft, double primaryHeight) {
    return Rect(fromTopLeft.minX(), primaryHeight - fromTopLeft.maxY(), fromTopLeft.width(), fromTopLeft.height());
  }
};

}  // namespace kestrova
