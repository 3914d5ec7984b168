#pragma once
// Windows the program shows by itself (notices, alerts, a question it asks while the user
// works elsewhere, a panel the user left coming back with news) never take the keyboard
// from a user who types elsewhere: they come up in front of the others without the focus.
// Once the user has stopped typing (no key for a second), they take input again without
// being activated, so the window manager's own way to switch windows (Alt+Tab, its key
// for the next window, the pointer where focus follows it) reaches them. A click into
// one gives it the keyboard, also where the manager counted it focused without giving it
// the input (dwm, herbstluftwm), and the manager is told it is the active window then, so
// that a word sent as the click came, that another window is, leaves it the keyboard. The
// focus is asked for as of the click's server time, and a click the program reads late (its
// main thread busy) takes nothing from a window the user clicked into or switched to since:
// the clicks made while such a window is shown are watched with their server times.
// What the user opens (Settings, a search panel, a chooser) is shown as usual and takes
// the keyboard.
//
// On X11 such a window tells the window manager that it takes no input while it comes up:
// WM_HINTS input false and a user time of 0 (_NET_WM_USER_TIME), which managers with
// focus-stealing prevention read. It offers WM_TAKE_FOCUS (it takes the focus when the
// manager hands it over) and declines every such hand-over until the user has stopped
// typing or clicked into it: a manager that focuses every window as it maps (spectrwm)
// otherwise moves the keyboard to a window of its own, and one that reads the protocols
// only once (bspwm) never hands it the focus later. Under awesome, which focuses a window
// that offers it by moving the keyboard away, it is offered only once the window takes
// the keyboard again. A manager that counts such a window active (_NET_ACTIVE_WINDOW)
// while the keys go to another client is asked, as a pager asks, to count that client
// active again, while the window waits for the user's pause (until the user clicks: the
// manager may count it active for a click into it the program has not read yet) and as
// it is hidden: the
// manager would otherwise move the keyboard by itself, to the window once it takes input
// (jwm), or, as it closes, to the client beside it (spectrwm: another of the user's
// windows), and its switch key would start from the window. It belongs to no other window: the toolkit's WM_TRANSIENT_FOR on
// its hidden group leader is taken off (jwm leaves such a window out of Alt+Tab).
// Once shown it asks to be on top as a pager would (_NET_RESTACK_WINDOW): such a manager
// otherwise puts it below the focused window, out of sight. A manager that raises the
// window the user works in over it a moment later (fluxbox raises a window a quarter
// second after it gained the focus, which may be just after such a window came up) and
// heeds no raise of a window without the focus finds it put back on top once, through
// its state (_NET_WM_STATE_ABOVE asked for and taken back), while that window still has
// the focus: one the user turned to since stays in front. A window already shown that
// comes back to the front drops its input again first, as raising a window that takes
// input is an activation to some managers (xfwm4, jwm). One that came up while the active
// window was in full screen (stacked under it, or mapped only when it ends) is brought to
// the front once that window leaves full screen.
//
// Main thread only; needs a QApplication.
#include <cstdint>

class QWidget;

namespace kestrova::app {

// Makes a top-level window come up without the keyboard the next time it is shown, also
// when shown by QDialog::exec() or open(); it is not shown here.
void prepareUnasked(QWidget& window);
// Shows a top-level window in front of the others without the keyboard (prepared as
// above). A window already shown is brought to the front the same way, unless the user
// is in it (it holds the input focus): then it is only raised.
void showUnasked(QWidget& window);
// The window takes the keyboard again when it is next activated or shown, as one the user
// opened; not activated here.
void restoreKeyboard(QWidget& window);
// Whether the window is set to come up without the keyboard and neither a click nor the
// user's pause has given it back.
bool isUnasked(const QWidget& window);
// Takes off the WM_TRANSIENT_FOR the toolkit gives a dialog without a parent (naming its
// hidden group leader), which managers read as a window that belongs to another: jwm
// leaves such a window out of Alt+Tab and its task list. The toolkit writes it at every
// show, so this follows the show. Nothing for a window with a parent.
void dropLeaderOwner(QWidget& window);
// How often the watch for the user's pause (and for clicks) has woken the main thread
// since the program started. The keyboard is watched only while such a window waits for
// the pause, clicks only while one is shown: a key pressed at any other time wakes nothing.
std::uint64_t keyboardWatchWakeUps();

}  // namespace kestrova::app
