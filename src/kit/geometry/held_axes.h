#pragma once
// The directions in which the window manager holds a window where it is: a window
// maximized in one direction only (EWMH's _NET_WM_STATE_MAXIMIZED_VERT or _HORZ alone)
// keeps its place and its length along that direction, and a gesture changes it along
// the other direction only, as openbox and icewm themselves hold such a window. (A window
// maximized in both directions takes no gesture at all.) Values only; any thread.
#include "kit/geometry/rect.h"

namespace kestrova {

struct HeldAxes {
  bool horizontal = false;  // x and width stay
  bool vertical = false;    // y and height stay

  // `frame` with the held directions taken from `held`.
  Rect applied(const Rect& frame, const Rect& held) const {
    const Rect f = frame.standardized(), h = held.standardized();
    return Rect(horizontal ? h.minX() : f.minX(), vertical ? h.minY() : f.minY(),
                horizontal ? h.width() : f.width(), vertical ? h.height() : f.height());
  }

  bool operator==(const HeldAxes&) const = default;
};

}  // namespace kestrova
