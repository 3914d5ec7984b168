#pragma once
// What the program's show-only overlays (snap preview, dictation indicator) share: a
// window that stays above the others, never takes focus, lets every click through and is
// override-redirect (on every desktop, in no window list), translucent only where a
// compositing manager runs.
//
// Main thread (needs the QGuiApplication).
#include <QWidget>

namespace kestrova::app {

// Whether a compositing manager runs on the X display; false on any platform but xcb.
bool compositingManagerRunning();

// The flags of such a window, for its constructor.
Qt::WindowFlags overlayWindowFlags();
// Its attributes: shown without activating, no focus, no mouse events, and a translucent
// background when `translucent`.
void prepareOverlayWindow(QWidget& window, bool translucent);

}  // namespace kestrova::app
