#pragma once
// Windows the program shows by itself (notices, alerts, a question it asks while the user
// works elsewhere) never take the keyboard: they come up in front of the others without
// the focus, and a key typed elsewhere never reaches them. A click into one makes it an
// ordinary window that takes the keyboard, as the user then asks. What the user opens
// (Settings, a search panel, a chooser) is shown as usual and takes the keyboard.
//
// On X11 such a window tells the window manager that it takes no input: WM_HINTS input
// false, WM_TAKE_FOCUS left out of WM_PROTOCOLS (a manager that sees it counts the window
// as one that takes the focus itself, and may activate it) and a user time of 0
// (_NET_WM_USER_TIME), which managers with focus-stealing prevention read. Once shown it
// asks to be on top as a pager would (_NET_RESTACK_WINDOW): such a manager otherwise puts
// it below the focused window, out of sight.
//
// Main thread only; needs a QApplication.
class QWidget;

namespace kestrova::app {

// Makes a top-level window come up without the keyboard the next time it is shown, also
// when shown by QDialog::exec() or open(); it is not shown here.
void prepareUnasked(QWidget& window);
// Shows a top-level window in front of the others without the keyboard (prepared as
// above). A window already shown is raised and keeps what it has.
void showUnasked(QWidget& window);
// The window takes the keyboard again when it is next activated or shown, as one the user
// opened; not activated here.
void restoreKeyboard(QWidget& window);
// Whether the window is set to come up without the keyboard and no click has changed that.
bool isUnasked(const QWidget& window);

}  // namespace kestrova::app
