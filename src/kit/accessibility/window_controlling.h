#pragma once
// Finds the window under a point and hands back a live handle for one gesture.
#include <memory>

#include "kit/accessibility/window_committing.h"
#include "kit/geometry/point.h"

namespace kestrova {

class WindowControlling {
 public:
  virtual ~WindowControlling() = default;
  // The window under `point` (global top-left coordinates), or nullptr.
  virtual std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) = 0;
};

}  // namespace kestrova
