#pragma once
// Whether a window holds the keyboard, as its own focus events tell it, without ever taking
// the keyboard to find out. The window is a client's top-level with FocusChange selected:
// it hears of the focus entering or leaving it and everything inside it.
//
// A keyboard grab moves the focus, for the events, from where it was to the grab's window:
// a launcher, a menu or a screen locker that grabs on its own window or on the root makes
// the focused window hear FocusOut with mode Grab, and FocusIn with mode Ungrab once it lets
// go. A grab that the focused window's own client takes on that window or inside it (a
// full-screen remote desktop or VM viewer, a game) moves the focus nowhere the window would
// hear of: the user is still there.
//
// A plain value; not thread-safe.
#include <cstdint>

namespace kestrova::x11 {

struct WindowFocus {
  // The input focus is on the window or inside it.
  bool inside = false;
  // Another client's keyboard grab holds the keyboard: the focus left for it (FocusOut,
  // mode Grab), or came back while a grab holds the keyboard (FocusIn, mode WhileGrabbed).
  bool grabbedAway = false;

  // How many times keys came to reach the window again after they did not: the user's
  // returns, counted even when several come between two looks.
  std::uint64_t arrivals = 0;

  // Whether keys pressed now reach the window.
  bool holdsKeyboard() const { return inside && !grabbedAway; }
  // One FocusIn or FocusOut event of the window: `type` XCB_FOCUS_IN or XCB_FOCUS_OUT (the
  // send-event bit ignored), with its detail and mode. A synthetic event (sent by a client,
  // not the server) tells nothing and is passed over by the caller.
  void apply(std::uint8_t type, std::uint8_t detail, std::uint8_t mode);

  bool operator==(const WindowFocus&) const = default;

 private:
  void applyEvent(std::uint8_t type, std::uint8_t detail, std::uint8_t mode);
};

}  // namespace kestrova::x11
