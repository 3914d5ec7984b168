#pragma once
// The displays at one moment, primary first. A value: the engine keeps its own copy.
// Reading the real screens is the platform layer's job.
#include <vector>

#include "kit/geometry/display_geometry.h"

namespace kestrova {

class ScreenSnapshot final : public DisplayProviding {
 public:
  ScreenSnapshot() = default;
  explicit ScreenSnapshot(std::vector<DisplayGeometry> displays) : displays_(std::move(displays)) {}

  // No displays.
  static ScreenSnapshot empty() { return ScreenSnapshot(); }

  // One display per rectangle: id = its index, frame = usable frame = the rectangle,
  // 60 frames per second.
  static ScreenSnapshot fromDisplayFrames(const std::vector<Rect>& frames);

  const std::vector<DisplayGeometry>& displays() const override { return displays_; }

  bool operator==(const ScreenSnapshot& other) const { return displays_ == other.displays_; }

 private:
  std::vector<DisplayGeometry> displays_;
};

}  // namespace kestrova
