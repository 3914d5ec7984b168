#pragma once
// Frame arithmetic of move and resize gestures.
#include <array>

#include "kit/geometry/rect.h"

namespace kestrova::WindowFrame {

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<Corner, 4> kAllCorners = {Corner::topLeft, Corner::topRight, Corner::bottomLeft,
                                                      Corner::bottomRight};

// The corner across the frame: bottomRight for topLeft, bottomLeft for topRight.
Corner opposite(Corner corner);

// The frame moved by the vector; size unchanged.
Rect translated(const Rect& frame, Vector by);

// Origin unchanged; width and height grown by the vector, each at least the minimum.
Rect resizedBottomRight(const Rect& frame, Vector by, Size minimumSize);

// The moving corner follows the vector while the opposite corner stays fixed; the size
// stops at the minimum, so a drag past the fixed corner never flips the window.
Rect resized(const Rect& frame, Corner movingCorner, Vector by, Size minimumSize);

// The corner nearest the point; on equal distances the earlier corner in the order
// topLeft, topRight, bottomLeft, bottomRight (the centre gives topLeft).
Corner nearestCorner(Point to, const Rect& in);

// topLeft (minX, minY), topRight (maxX, minY), bottomLeft (minX, maxY), bottomRight (maxX, maxY).
Point point(Corner of, const Rect& in);

}  // namespace kestrova::WindowFrame
