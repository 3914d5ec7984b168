#pragma once
// Keeps the toolkit's hearing of the keyboard's state (platform/x11/toolkit_keyboard_state.h)
// to the times the program shows a window that may get keys: a Shift or a Ctrl the user
// presses in another program then wakes nothing here. The tray icon, the overlays that only
// show and the windows that take no input do not count.
class QApplication;

namespace kestrova::app {

// Installs the watch on the application's windows; nothing off X. Call once, before the
// first window shows.
void hearKeyboardStateOnlyWhileShown(QApplication& application);

}  // namespace kestrova::app
