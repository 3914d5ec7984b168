#pragma once
// Building the screen snapshot from what the display server reports: its monitors and
// the work area a window manager publishes.
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/geometry/screen_snapshot.h"

namespace kestrova {

struct MonitorDescription {
  std::uint32_t id = 0;  // stable display number (the server's output id)
  Rect frame;            // in root coordinates
  bool primary = false;
  // Refresh rate in Hz; 0 when the server does not know it.
  double refreshRate = 0;
};

// One display per monitor: the primary monitor first, the others in the order given.
// usableFrame = frame ∩ workArea when a work area is given and the two overlap, else the
// frame. The refresh rate is rounded, taken as 60 when unknown, and clamped to 30...240.
// Two monitors with the same id keep the first; a monitor with an empty frame is skipped.
ScreenSnapshot screenSnapshot(const std::vector<MonitorDescription>& monitors, const std::optional<Rect>& workArea);

// The intersection of two rectangles; the null rectangle when they do not overlap.
Rect intersection(const Rect& a, const Rect& b);

// Reads the current screens (the platform layer provides it).
class ScreenSnapshotSource {
 public:
  virtual ~ScreenSnapshotSource() = default;
  virtual ScreenSnapshot current() = 0;
};

}  // namespace kestrova
