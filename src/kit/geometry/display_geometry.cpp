/*
 * Finds the display for a point and derives the other lookups from that one rule. The lookups of
 * DisplayProviding read the list through the virtual displays() and hand out copies, so results
 * outlive the list.
 */
#include "kit/geometry/display_geometry.h"

#include <algorithm>

#include "kit/geometry/screen_snapshot.h"

namespace kestrova {

DisplayGeometry::DisplayGeometry(std::uint32_t id_, Rect frame_, Rect usableFrame_, int maximumFramesPerSecond_)
    : id(id_), frame(frame_), usableFrame(usableFrame_),
      maximumFramesPerSecond(std::clamp(maximumFramesPerSecond_, 30, 240)) {}

std::optional<std::size_t> displayIndex(const std::vector<DisplayGeometry>& displays, Point point,
                                        std::optional<std::uint32_t> preferring, double hysteresis) {
  if (displays.empty()) return std::nullopt;
  if (preferring) {
    const auto preferred = std::find_if(displays.begin(), displays.end(),
                                        [&](const DisplayGeometry& d) { return d.id == *preferring; });
    if (preferred != displays.end()) {
      // A negative or NaN hysteresis fails the comparison and becomes 0, so the preferred frame
      // never shrinks.
      const double grow = hysteresis > 0 ? hysteresis : 0;
      // A negative inset grows the frame. With x from 0 to 1920 and a hysteresis of 10, a point at
      // x = 1925 stays with this display, while one at 1930 does not.
      if (preferred->frame.insetBy(-grow, -grow).contains(point)) {
        return static_cast<std::size_t>(preferred - displays.begin());
      }
    }
  }
  // On an edge shared by two displays both frames match, and the earlier one in the list wins.
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].frame.containsIncludingEdges(point)) return i;
  }
  std::size_t best = 0;
  double bestDistance = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Rect& f = displays[i].frame;
    // The gap to the frame along x, 0 when the point lies between its sides: with maxX 1920, x =
    // 2000 gives 80. Squared distances rank the same as real ones, so no root is taken.
    const double dx = std::max({f.minX() - point.x, point.x - f.maxX(), 0.0});
    const double dy = std::max({f.minY() - point.y, point.y - f.maxY(), 0.0});
    const double distance = dx * dx + dy * dy;
    // The first display seeds the minimum; the strict comparison keeps the earlier one on a tie.
    if (i == 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<DisplayGeometry> DisplayProviding::display(Point containing, std::optional<std::uint32_t> preferring,
                                                         double hysteresis) const {
  const auto& list = displays();
  const auto index = displayIndex(list, containing, preferring, hysteresis);
  if (!index) return std::nullopt;
  return list[*index];
}

std::vector<Rect> DisplayProviding::displayFrames() const {
  std::vector<Rect> frames;
  frames.reserve(displays().size());
  for (const DisplayGeometry& d : displays()) frames.push_back(d.usableFrame);
  return frames;
}

std::optional<Rect> DisplayProviding::displayFrame(Point containing) const {
  const auto found = display(containing);
  if (!found) return std::nullopt;
  return found->usableFrame;
}

ScreenSnapshot ScreenSnapshot::fromDisplayFrames(const std::vector<Rect>& frames) {
  std::vector<DisplayGeometry> displays;
  displays.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    displays.emplace_back(static_cast<std::uint32_t>(i), frames[i], frames[i], 60);
  }
  return ScreenSnapshot(std::move(displays));
}

}  // namespace kestrova
