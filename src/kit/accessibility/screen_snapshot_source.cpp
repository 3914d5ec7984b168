/*
 * Turns monitor descriptions into a snapshot: monitors are put in order, then each is filtered,
 * cut to the work area and given a frame rate. Ordering comes first because the duplicate check
 * keeps the first id it meets, so a primary monitor wins over another with its id.
 */
#include "kit/accessibility/screen_snapshot_source.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrova {

Rect intersection(const Rect& a, const Rect& b) {
  if (a.isNull() || b.isNull()) return Rect::null();
  const double x0 = std::max(a.minX(), b.minX());
  const double y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX());
  const double y1 = std::min(a.maxY(), b.maxY());
  // Rectangles that only share an edge count as apart, so no zero-width strip is returned.
  if (x1 <= x0 || y1 <= y0) return Rect::null();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

ScreenSnapshot screenSnapshot(const std::vector<MonitorDescription>& monitors, const std::optional<Rect>& workArea) {
  std::vector<const MonitorDescription*> ordered;
  for (const auto& m : monitors)
    if (m.primary) ordered.push_back(&m);
  for (const auto& m : monitors)
    if (!m.primary) ordered.push_back(&m);

  std::vector<DisplayGeometry> displays;
  std::set<std::uint32_t> seen;
  for (const MonitorDescription* m : ordered) {
    // Emptiness is tested before the insert, so an empty monitor does not use up its id.
    if (m->frame.isEmpty() || !seen.insert(m->id).second) continue;
    const Rect frame = m->frame.standardized();
    Rect usable = frame;
    if (workArea) {
      const Rect clipped = intersection(frame, *workArea);
      if (!clipped.isEmpty()) usable = clipped;
    }
    // 59.94 becomes 60; after the clamp, 24 gives 30 and 360 gives 240.
    const double rate = std::isfinite(m->refreshRate) && m->refreshRate > 0 ? std::round(m->refreshRate) : 60.0;
    const int fps = static_cast<int>(std::clamp(rate, 30.0, 240.0));
    displays.emplace_back(m->id, frame, usable, fps);
  }
  return ScreenSnapshot(std::move(displays));
}

}  // namespace kestrova
