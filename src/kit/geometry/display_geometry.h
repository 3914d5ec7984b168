#pragma once
// One display as the window core sees it, and the rule that finds the display under a
// point among a list of displays.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kit/geometry/rect.h"

namespace kestrova {

struct DisplayGeometry {
  std::uint32_t id = 0;
  Rect frame;        // the whole display
  Rect usableFrame;  // the part windows may occupy
  int maximumFramesPerSecond = 60;

  DisplayGeometry() = default;
  // The refresh rate is clamped to 30...240.
  DisplayGeometry(std::uint32_t id, Rect frame, Rect usableFrame, int maximumFramesPerSecond = 60);

  // The point lies in `frame`, all four edges included.
  bool containsCursor(Point point) const { return frame.containsIncludingEdges(point); }

  bool operator==(const DisplayGeometry&) const = default;
};

// Anything that lists displays (primary first) gets the lookups below.
class DisplayProviding {
 public:
  virtual ~DisplayProviding() = default;
  virtual const std::vector<DisplayGeometry>& displays() const = 0;

  // The display under a point:
  //  1. the preferred display (first with that id) when its frame, grown by
  //     max(hysteresis, 0) on every side, contains the point — minimum edges included,
  //     maximum edges excluded;
  //  2. else the first display whose frame contains the point with all edges included;
  //  3. else the nearest display (the earlier one on equal distances);
  //  4. none without displays.
  std::optional<DisplayGeometry> display(Point containing, std::optional<std::uint32_t> preferring = std::nullopt,
                                         double hysteresis = 0) const;

  // The usable frame of every display, in order.
  std::vector<Rect> displayFrames() const;

  // The usable frame of the display under the point, without preference.
  std::optional<Rect> displayFrame(Point containing) const;

 protected:
  DisplayProviding() = default;
  DisplayProviding(const DisplayProviding&) = default;
  DisplayProviding& operator=(const DisplayProviding&) = default;
};

// Index of the display under a point in `displays` (the rule of DisplayProviding::display),
// for callers that hold a bare list.
std::optional<std::size_t> displayIndex(const std::vector<DisplayGeometry>& displays, Point containing,
                                        std::optional<std::uint32_t> preferring, double hysteresis);

}  // namespace kestrova

template <>
struct std::hash<kestrova::DisplayGeometry> {
  std::size_t operator()(const kestrova::DisplayGeometry& d) const noexcept {
    std::size_t seed = std::hash<std::uint32_t>{}(d.id);
    seed = kestrova::hashCombine(seed, std::hash<kestrova::Rect>{}(d.frame));
    seed = kestrova::hashCombine(seed, std::hash<kestrova::Rect>{}(d.usableFrame));
    return kestrova::hashCombine(seed, std::hash<int>{}(d.maximumFramesPerSecond));
  }
};
