#pragma once
// How a pointer delta turns into a window frame during a move or a resize.
#include "kit/geometry/rect.h"
#include "kit/geometry/window_frame.h"
#include "kit/geometry/window_write_plan.h"

namespace kestrova {

struct GeometryStrategy {
  enum class Case { resizeBottomRight, resizeCorner, move };

  Case case_ = Case::move;
  // The dragged corner; meaningful for resizeCorner only.
  WindowFrame::Corner corner = WindowFrame::Corner::bottomRight;
  // The smallest size a resize may give; unused by a move.
  Size minimumSize{};

  static GeometryStrategy resizeBottomRight(Size minimumSize) {
    return {Case::resizeBottomRight, WindowFrame::Corner::bottomRight, minimumSize};
  }
  static GeometryStrategy resizeCorner(WindowFrame::Corner corner, Size minimumSize) {
    return {Case::resizeCorner, corner, minimumSize};
  }
  static GeometryStrategy move() { return {Case::move, WindowFrame::Corner::bottomRight, Size{}}; }

  // Only a move offers snap zones and keeps the window's size.
  bool allowsSnap() const { return case_ == Case::move; }
  bool preservesSize() const { return case_ == Case::move; }

  // move: positionOnly; a bottom-right resize: sizeOnly; any other corner: positionAndSize.
  WindowWritePlan writePlan() const {
    switch (case_) {
      case Case::move: return WindowWritePlan::positionOnly;
      case Case::resizeBottomRight: return WindowWritePlan::sizeOnly;
      case Case::resizeCorner:
        return corner == WindowFrame::Corner::bottomRight ? WindowWritePlan::sizeOnly
                                                           : WindowWritePlan::positionAndSize;
    }
    return WindowWritePlan::positionOnly;
  }

  // The corner a resize keeps in place: the one opposite the dragged corner (top-left for
  // a bottom-right resize, and for a move, which keeps every corner's offset).
  WindowFrame::Corner fixedCorner() const {
    return case_ == Case::resizeCorner ? WindowFrame::opposite(corner) : WindowFrame::Corner::topLeft;
  }

  // The start frame changed by the pointer delta. A move is not clamped; a resize keeps
  // the opposite corner fixed and never goes below the minimum size.
  Rect frame(const Rect& from, Vector delta) const {
    switch (case_) {
      case Case::move: return WindowFrame::translated(from, delta);
      case Case::resizeBottomRight: return WindowFrame::resizedBottomRight(from, delta, minimumSize);
      case Case::resizeCorner: return WindowFrame::resized(from, corner, delta, minimumSize);
    }
    return from;
  }

  bool operator==(const GeometryStrategy&) const = default;
};

}  // namespace kestrova
