#pragma once
// A live window that one gesture drives: frames are written to it, then it is finished.
#include <cstdint>
#include <optional>

#include "kit/accessibility/window_commit_outcome.h"
#include "kit/geometry/frame_plan.h"
#include "kit/geometry/held_axes.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size_limits.h"

namespace kestrova {

class WindowCommitting {
 public:
  virtual ~WindowCommitting() = default;

  // The window's frame when it was resolved.
  virtual Rect startFrame() const = 0;
  // The sizes the window accepts, in its outer frame, as read when it was resolved;
  // unlimited by default.
  virtual SizeLimits sizeLimits() const { return {}; }
  // The directions the window manager holds the window in (maximized in that direction),
  // as read when it was resolved; none by default.
  virtual HeldAxes heldAxes() const { return {}; }
  // The owning process, when known.
  virtual std::optional<std::int32_t> processIdentifier() const { return std::nullopt; }
  // Whether a compatibility setting of the owning application was switched off for
  // this gesture (and is owed a restore at finish).
  virtual bool adjustedEnhancedUserInterfaceForGesture() const { return false; }
  // Writes one frame; never throws.
  virtual WindowCommitOutcome commit(const FramePlan& plan) = 0;
  // Whether the window manager took a write that moved or resized the window and kept it
  // where it was all the same (a tiling manager keeps its tiles); known once a commit has
  // asked for another frame, false before.
  virtual bool keptInPlace() const { return false; }
  // The gesture is over.
  virtual void finish() {}
};

}  // namespace kestrova
