#pragma once
// X root pixels to Qt's logical coordinates, for windows of our own placed over things
// the X server reports (snap previews and every later overlay placed from root
// coordinates).
//
// With a scale factor Qt keeps each screen's top-left corner where the X server has it
// and shrinks only what lies beyond: a root pixel p on a screen with origin o and ratio r
// is the logical point o + (p - o) / r. Dividing by the ratio alone lands on the wrong
// place on every screen whose origin is not 0.
//
// Main thread for the Qt reading; the conversion itself is pure.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

#include "kit/geometry/rect.h"

namespace kestrova::app {

struct NativeScreen {
  QPoint origin;    // the same in root pixels and in logical coordinates
  QSize pixelSize;  // in root pixels
  double ratio = 1;

  bool operator==(const NativeScreen&) const = default;
};

// Qt's screens as the X server lays them out; needs the QGuiApplication.
std::vector<NativeScreen> nativeScreens();

// The logical rectangle that covers `root` (root pixels, top-left based), converted on the
// screen that holds its centre (else the one it overlaps most, else the first). Edges
// that fall between logical units go outward, so the window never leaves part of the
// area uncovered. Without screens the rectangle is only rounded.
QRect fromNativePixels(const Rect& root, const std::vector<NativeScreen>& screens);
QRect fromNativePixels(const Rect& root);

}  // namespace kestrova::app
