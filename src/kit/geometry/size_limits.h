#pragma once
// The sizes a window accepts, in its outer frame: what a client asks of its window
// manager (a minimum, a maximum, and whole steps above a base size, as a terminal asks
// for whole character cells), so that a resize or a snap never gives it a size it does
// not take. Values only; any thread.
#include <optional>

#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"
#include "kit/geometry/snap_zone.h"
#include "kit/geometry/window_frame.h"

namespace kestrova {

struct SizeLimits {
  // No minimum when 0 × 0.
  Size minimum{};
  // No maximum when absent; one below the minimum counts as absent.
  std::optional<Size> maximum = std::nullopt;
  // Sizes are `base` plus whole `increment`s; an increment of 1 or less allows every size.
  Size base{};
  Size increment{1, 1};

  // The size the window takes for `asked`: within the minimum (and `floor`, a minimum of
  // the caller's own) and the maximum, then the largest whole step not above it, or the
  // smallest one not below the minimum. The window's maximum wins over `floor`; where no
  // whole step fits between the limits, the limits win over the steps.
  Size constrain(Size asked, Size floor = {}) const;

  // `frame` at the size `constrain` gives, with its `anchor` corner where it was.
  Rect fit(const Rect& frame, WindowFrame::Corner anchor, Size floor = {}) const;

  bool operator==(const SizeLimits&) const = default;
};

// What a window with these limits takes of a zone's frame: all of it when the limits allow
// its size; else the size they allow, held in the zone's corner that meets the area's
// edges (the left half's top-left, the right half's top-right, the bottom half's
// bottom-left, a quarter's own corner, maximize's top-left), or centred (center).
Rect fitted(SnapZone zone, const Rect& zoneFrame, const SizeLimits& limits);

}  // namespace kestrova
