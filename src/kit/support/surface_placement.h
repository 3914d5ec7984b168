#pragma once
// Where a floating surface (indicator, chooser, picker, panels) goes on a screen: the size
// it wants, shrunk to fit the usable area less a margin, placed by an anchor rule and kept
// inside. Pure arithmetic; the callers own their windows.
//
// Coordinates here have y growing upward: the top of an area is its maximum y. The
// conversion to the toolkit's y-down screen coordinates happens once, where the frame is
// applied.
#include <optional>
#include <variant>

namespace kestrova::SurfaceFramePlacement {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double minX() const { return x; }
  double maxX() const { return x + width; }
  double midX() const { return x + width / 2; }
  double minY() const { return y; }
  double maxY() const { return y + height; }
  double midY() const { return y + height / 2; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Centred horizontally, its top edge `inset` below the top of the area.
struct TopCenter {
  double inset = 0;
  friend bool operator==(const TopCenter&, const TopCenter&) = default;
};
// Its origin at the pointer (or the area's centre without one) moved by `offset`.
struct CursorAdjacent {
  Point offset;
  friend bool operator==(const CursorAdjacent&, const CursorAdjacent&) = default;
};
// Centred in the area.
struct Center {
  friend bool operator==(const Center&, const Center&) = default;
};

using Anchor = std::variant<TopCenter, CursorAdjacent, Center>;

inline Anchor topCenter(double inset) { return TopCenter{inset}; }
inline Anchor cursorAdjacent(Point offset) { return CursorAdjacent{offset}; }
inline Anchor center() { return Center{}; }

// The surface's frame. A negative or NaN wanted side counts as 0; a negative or NaN margin
// counts as 0; a NaN position (from the pointer, offset or inset) falls to the low edge.
Rect frame(Size size, Rect in, const Anchor& anchor, std::optional<Point> cursor, double margin);

// Where a surface goes so that it stays clear of another one already on screen: the
// largest of the four parts of `area` beside `taken` (above, below, left or right of it),
// or `area` itself when `taken` does not overlap it. None when every part is narrower
// than `least` (the surface cannot fit beside it).
std::optional<Rect> clearOf(Rect area, Rect taken, Size least);

}  // namespace kestrova::SurfaceFramePlacement
