#pragma once
// A frame a window is asked to take, and how to write it.
#include "kit/geometry/rect.h"
#include "kit/geometry/window_write_plan.h"

namespace kestrova {

struct FramePlan {
  Rect frame;
  WindowWritePlan write = WindowWritePlan::fullFrame;
  bool operator==(const FramePlan&) const = default;
};

}  // namespace kestrova
