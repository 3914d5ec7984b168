/*
 * Computes where a surface goes from plain rectangles, keeping no state. One function shrinks the
 * wanted size to the area less its margins, places it by the anchor and then pushes it back
 * inside. The other picks the roomiest strip of an area beside a rectangle already taken.
 */
#include "kit/support/surface_placement.h"

#include <algorithm>
#include <cmath>

namespace kestrova::SurfaceFramePlacement {

namespace {

// The larger side, with NaN counting as 0 (std::max would keep a NaN first argument).
double nonNegative(double value) { return std::isnan(value) ? 0.0 : std::max(value, 0.0); }

// low <= result <= max(low, high); a NaN value takes low.
double keepInside(double value, double low, double high) {
  // fmax and fmin ignore a NaN operand, which is how a NaN value ends at low. Raising high to low
  // first makes low win when the range is empty.
  high = std::fmax(low, high);
  return std::fmin(high, std::fmax(value, low));
}

}  // namespace

Rect frame(Size size, Rect in, const Anchor& anchor, std::optional<Point> cursor, double margin) {
  margin = nonNegative(margin);
  const double width = std::min(nonNegative(in.width - 2 * margin), nonNegative(size.width));
  const double height = std::min(nonNegative(in.height - 2 * margin), nonNegative(size.height));

  double x = 0;
  double y = 0;
  if (const auto* top = std::get_if<TopCenter>(&anchor)) {
    x = in.midX() - width / 2;
    y = in.maxY() - height - top->inset;
  } else if (const auto* adjacent = std::get_if<CursorAdjacent>(&anchor)) {
    const Point base = cursor.value_or(Point{in.midX(), in.midY()});
    x = base.x + adjacent->offset.x;
    y = base.y + adjacent->offset.y;
  } else {
    x = in.midX() - width / 2;
    y = in.midY() - height / 2;
  }

  // The margin beats the anchor: in an area 1000 high, a height of 50 with inset 20 gives y = 930,
  // but margin 40 caps it at 910.
  x = keepInside(x, in.minX() + margin, in.maxX() - margin - width);
  y = keepInside(y, in.minY() + margin, in.maxY() - margin - height);
  return Rect{x, y, width, height};
}

std::optional<Rect> clearOf(Rect area, Rect taken, Size least) {
  const bool overlaps = taken.minX() < area.maxX() && taken.maxX() > area.minX() && taken.minY() < area.maxY() &&
                        taken.maxY() > area.minY();
  if (!overlaps) return area;
  const Rect parts[] = {
      {area.x, area.y, area.width, taken.minY() - area.minY()},                 // low y
      {area.x, taken.maxY(), area.width, area.maxY() - taken.maxY()},           // high y
      {area.x, area.y, taken.minX() - area.minX(), area.height},                // low x
      {taken.maxX(), area.y, area.maxX() - taken.maxX(), area.height},          // high x
  };
  std::optional<Rect> best;
  for (const Rect& part : parts) {
    if (part.width < least.width || part.height < least.height) continue;
    // Only a strictly larger area replaces the best, so on a tie the earlier part in the list
    // stays.
    if (!best || part.width * part.height > best->width * best->height) best = part;
  }
  return best;
}

}  // namespace kestrova::SurfaceFramePlacement
