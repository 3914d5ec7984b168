#include "kit/geometry/size_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {
namespace {

double constrainAxis(double asked, double minimum, std::optional<double> maximum, double base, double increment,
                     double floor) {
  const double high = maximum && *maximum >= minimum ? *maximum : std::numeric_limits<double>::infinity();
  const double low = std::min(std::max(minimum, floor), high);
  const double value = std::clamp(asked, low, high);
  if (!(increment > 1) || !std::isfinite(increment)) return value;
  // A step short by a rounding error still counts as whole.
  constexpr double kSlack = 1e-9;
  double stepped = base + std::max(std::floor((value - base) / increment + kSlack), 0.0) * increment;
  if (stepped < low) stepped = base + std::ceil((low - base) / increment - kSlack) * increment;
  return stepped > high || stepped < low ? value : stepped;
}

}  // namespace

Size SizeLimits::constrain(Size asked, Size floor) const {
  return Size{constrainAxis(asked.width, minimum.width,
                            maximum ? std::optional<double>(maximum->width) : std::nullopt, base.width,
                            increment.width, floor.width),
              constrainAxis(asked.height, minimum.height,
                            maximum ? std::optional<double>(maximum->height) : std::nullopt, base.height,
                            increment.height, floor.height)};
}

Rect SizeLimits::fit(const Rect& frame, WindowFrame::Corner anchor, Size floor) const {
  const Rect f = frame.standardized();
  const Size size = constrain(f.size, floor);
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
