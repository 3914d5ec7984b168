/*
 * Computes new window frames for move and resize gestures and finds the corner a gesture should
 * act on. All functions are pure and take y as growing downwards, so the top corners lie at minY.
 * Resizing from any corner rests on point() and opposite(): the corner across from the moving one
 * is the anchor from which the new size is measured.
 */
#include "kit/geometry/window_frame.h"

#include <algorithm>

namespace kestrova::WindowFrame {

Corner opposite(Corner corner) {
  switch (corner) {
    case Corner::topLeft: return Corner::bottomRight;
    case Corner::topRight: return Corner::bottomLeft;
    case Corner::bottomLeft: return Corner::topRight;
    case Corner::bottomRight: return Corner::topLeft;
  }
  return Corner::topLeft;
}

Rect translated(const Rect& frame, Vector by) { return frame.offsetBy(by.dx, by.dy); }

Rect resizedBottomRight(const Rect& frame, Vector by, Size minimumSize) {
  const double width = std::max(frame.width() + by.dx, minimumSize.width);
  const double height = std::max(frame.height() + by.dy, minimumSize.height);
  return Rect(frame.minX(), frame.minY(), width, height);
}

Rect resized(const Rect& frame, Corner movingCorner, Vector by, Size minimumSize) {
  const Point moving = point(movingCorner, frame);
  const Point anchor = point(opposite(movingCorner), frame);
  // The sign makes the extent positive whichever side of the anchor the moving corner is on. For a
  // frame from x = 100 to 300 dragged 50 right by topLeft, the width is (150 - 300) * -1 = 150.
  const double sx = anchor.x > moving.x ? -1 : 1;
  const double sy = anchor.y > moving.y ? -1 : 1;
  const double width = std::max((moving.x + by.dx - anchor.x) * sx, minimumSize.width);
  const double height = std::max((moving.y + by.dy - anchor.y) * sy, minimumSize.height);
  // The origin is derived from the size after the minimum is applied, which keeps the anchor
  // still. In the example above a minimum of 180 gives x = 300 - 180 = 120, and the right edge
  // stays at 300.
  const double x = sx > 0 ? anchor.x : anchor.x - width;
  const double y = sy > 0 ? anchor.y : anchor.y - height;
  return Rect(x, y, width, height);
}

Corner nearestCorner(Point to, const Rect& in) {
  Corner best = Corner::topLeft;
  double bestDistance = 0;
  bool first = true;
  for (const Corner corner : kAllCorners) {
    const Point p = point(corner, in);
    const double dx = p.x - to.x;
    const double dy = p.y - to.y;
    const double distance = dx * dx + dy * dy;
    // Squared distances order the same as real ones, so no root is needed. The strict comparison
    // lets the earlier corner keep a tie.
    if (first || distance < bestDistance) {
      best = corner;
      bestDistance = distance;
      first = false;
    }
  }
  return best;
}

Point point(Corner of, const Rect& in) {
  switch (of) {
    case Corner::topLeft: return {in.minX(), in.minY()};
    case Corner::topRight: return {in.maxX(), in.minY()};
    case Corner::bottomLeft: return {in.minX(), in.maxY()};
    case Corner::bottomRight: return {in.maxX(), in.maxY()};
  }
  return {in.minX(), in.minY()};
}

}  // namespace kestrova::WindowFrame
