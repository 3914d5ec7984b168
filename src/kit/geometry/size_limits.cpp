#include "kit/geometry/size_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {
namespace {

// A value short of a whole number by a rounding error still counts as whole.
constexpr double kSlack = 1e-9;
constexpr double kOpen = std::numeric_limits<double>::infinity();

// The range one side may take: at least `low`, at most `high`; the maximum wins.
struct Range {
  double low = 0;
  double high = kOpen;
};

Range rangeOf(double minimum, std::optional<double> maximum, double floor) {
  const double high = maximum && *maximum >= minimum ? *maximum : kOpen;
  return Range{std::min(std::max(minimum, floor), high), high};
}

double within(double value, const Range& range) { return std::clamp(value, range.low, range.high); }

// The largest whole step not above `value`, or the smallest one not below the range;
// `value` itself when no step lies in the range.
double stepped(double value, const Range& range, double base, double increment) {
  if (!(increment > 1) || !std::isfinite(increment)) return value;
  double step = base + std::max(std::floor((value - base) / increment + kSlack), 0.0) * increment;
  if (step < range.low) step = base + std::ceil((range.low - base) / increment - kSlack) * increment;
  return step > range.high || step < range.low ? value : step;
}

}  // namespace

Size SizeLimits::constrain(Size asked, Size floor, Lead lead) const {
  const Range width = rangeOf(minimum.width, maximum ? std::optional(maximum->width) : std::nullopt, floor.width);
  const Range height = rangeOf(minimum.height, maximum ? std::optional(maximum->height) : std::nullopt, floor.height);
  Size size{within(asked.width, width), within(asked.height, height)};

  // The shape: one side stays, the other follows it as a whole number of points rounded
  // towards the range; when that takes the follower outside its limits, the follower
  // stops there and the leader follows it back.
  const double lowest = minimumAspect.value_or(0);
  const double highest = maximumAspect.value_or(kOpen);
  const double x = size.width - aspectBase.width, y = size.height - aspectBase.height;
  if (lowest <= highest && x > 0 && y > 0 && (x / y < lowest || x / y > highest)) {
    const bool tooWide = x / y > highest;
    const double aspect = tooWide ? highest : lowest;
    // Too wide: the height grows or the width shrinks; too tall: the reverse.
    const auto heightFor = [&](double w) {
      const double h = (w - aspectBase.width) / aspect;
      return aspectBase.height + (tooWide ? std::ceil(h - kSlack) : std::floor(h + kSlack));
    };
    const auto widthFor = [&](double h) {
      const double w = (h - aspectBase.height) * aspect;
      return aspectBase.width + (tooWide ? std::floor(w + kSlack) : std::ceil(w - kSlack));
    };
    const auto whole = [&](double v) { return lead == Lead::inside ? std::floor(v + kSlack) : std::round(v); };
    const bool keepWidth = lead == Lead::width || (lead == Lead::inside && !tooWide);
    if (keepWidth) {
      const double w = within(whole(size.width), width);
      const double h = heightFor(w);
      size = h >= height.low && h <= height.high ? Size{w, h}
                                                 : Size{within(widthFor(within(h, height)), width), within(h, height)};
    } else {
      const double h = within(whole(size.height), height);
      const double w = widthFor(h);
      size = w >= width.low && w <= width.high ? Size{w, h}
                                               : Size{within(w, width), within(heightFor(within(w, width)), height)};
    }
  }
  return Size{stepped(size.width, width, base.width, increment.width),
              stepped(size.height, height, base.height, increment.height)};
}

Rect SizeLimits::fit(const Rect& frame, WindowFrame::Corner anchor, Size floor, Lead lead) const {
  const Rect f = frame.standardized();
  const Size size = constrain(f.size, floor, lead);
  const Point held = WindowFrame::point(anchor, f);
  const bool left = anchor == WindowFrame::Corner::topLeft || anchor == WindowFrame::Corner::bottomLeft;
  const bool top = anchor == WindowFrame::Corner::topLeft || anchor == WindowFrame::Corner::topRight;
  return Rect(left ? held.x : held.x - size.width, top ? held.y : held.y - size.height, size.width, size.height);
}

Rect fitted(SnapZone zone, const Rect& zoneFrame, const SizeLimits& limits) {
  using WindowFrame::Corner;
  const Rect z = zoneFrame.standardized();
  switch (zone) {
    case SnapZone::leftHalf:
    case SnapZone::topHalf:
    case SnapZone::topLeft:
    case SnapZone::maximize: return limits.fit(z, Corner::topLeft);
    case SnapZone::rightHalf:
    case SnapZone::topRight: return limits.fit(z, Corner::topRight);
    case SnapZone::bottomHalf:
    case SnapZone::bottomLeft: return limits.fit(z, Corner::bottomLeft);
    case SnapZone::bottomRight: return limits.fit(z, Corner::bottomRight);
    case SnapZone::center: {
      const Size size = limits.constrain(z.size);
      return Rect(z.midX() - size.width * 0.5, z.midY() - size.height * 0.5, size.width, size.height);
    }
  }
  return z;
}

}  // namespace kestrova
