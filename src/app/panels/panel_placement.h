#pragma once
// Where the review panels and their helper windows appear: the visible frame of a screen
// chosen the way every transient surface chooses it, in Qt's coordinates, and a window
// centred in such a frame and kept a margin inside it.
//
// Main thread only (reads Qt's screens and the pointer).
#include <QRect>
#include <QSize>

#include "kit/menu/app_surface_placement.h"

class QWidget;

namespace kestrova::app::panel_placement {

// The visible frame of the intent's screen (else the main screen's, else a fixed area).
QRect visibleFrame(const AppSurfacePlacement::Intent& intent);

// Moves and sizes `window` so that its frame, decorations included, at its current size
// (shrunk to fit) is centred in `visible` and at least `margin` inside it. A window not
// yet framed by the window manager is placed again once it is.
void placeCentred(QWidget* window, const QRect& visible, double margin);

// Keeps a top-level window inside `visible`, at least `margin` in from each side, whatever
// the scale: its minimum size and its size shrink to fit there (decorations included), and
// it moves inside. What no longer fits scrolls inside the window (its content's own
// scroll areas). A window not yet framed by the window manager is fitted again once it is.
void fitInside(QWidget* window, const QRect& visible, int margin = 0);

// The largest part of `visible` beside `taken` that is at least `least` in size, or
// `visible` itself when `taken` lies outside it or no part is large enough.
QRect clearOf(const QRect& visible, const QRect& taken, QSize least);

}  // namespace kestrova::app::panel_placement
