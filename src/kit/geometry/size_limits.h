#pragma once
// The sizes a window accepts, in its outer frame: what a client asks of its window
// manager (a minimum, a maximum, whole steps above a base size, as a terminal asks for
// whole character cells, and a range of shapes, as a video player asks for its picture's
// aspect), so that a resize or a snap never gives it a size it does not take. Values only;
// any thread.
//
// Where the rules disagree, the earlier in this order wins over the later:
//   1. the maximum, then the minimum (and the caller's own minimum, `floor`);
//   2. whole steps above the base size;
//   3. the aspect range.
// So a size is first brought within the limits, then given a shape within the aspect range
// (by changing one side, kept within the limits as far as they allow), then taken to a
// whole step on each side; a step may leave the shape outside the range by less than
// one step, and limits that no shape or step fits leave the limits' size.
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
  // The shapes the window takes: (width − aspectBase.width) / (height − aspectBase.height)
  // at least `minimumAspect` and at most `maximumAspect`; an absent end is open. A range
  // whose minimum is above its maximum counts as absent.
  std::optional<double> minimumAspect = std::nullopt;
  std::optional<double> maximumAspect = std::nullopt;
  Size aspectBase{};

  // Which side of a size that has the wrong shape stays: `width` or `height` (the other
  // follows it), or whichever gives a size `inside` the one asked (a snap zone's).
  enum class Lead { inside, width, height };

  // The size the window takes for `asked`, by the order above: within the minimum (and
  // `floor`) and the maximum, of a shape within the aspect range, then the largest whole
  // step not above it, or the smallest one not below the minimum. A side that follows the
  // aspect is a whole number of points, rounded to the inner side of the end of the range
  // it was taken to (so a range of one shape is kept to within a point).
  Size constrain(Size asked, Size floor = {}, Lead lead = Lead::inside) const;

  // `frame` at the size `constrain` gives, with its `anchor` corner where it was.
  Rect fit(const Rect& frame, WindowFrame::Corner anchor, Size floor = {}, Lead lead = Lead::inside) const;

  bool operator==(const SizeLimits&) const = default;
};

// What a window with these limits takes of a zone's frame: all of it when the limits allow
// its size; else the size they allow (inside the zone as far as they let it), held in the
// zone's corner that meets the area's edges (the left half's top-left, the right half's
// top-right, the bottom half's bottom-left, a quarter's own corner, maximize's top-left),
// or centred (center).
Rect fitted(SnapZone zone, const Rect& zoneFrame, const SizeLimits& limits);

}  // namespace kestrova
