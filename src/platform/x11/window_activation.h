#pragma once
// Activation of top-level windows as a pager asks for it (_NET_ACTIVE_WINDOW with source
// indication 2 and the server's time), which window managers honour also for a program
// that received no input of its own: windows window search raises, and the program's own
// alerts after a global hotkey. Without a window manager the window is mapped, stacked on
// top and given the input focus.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/x11/connection.h"

namespace kestrova::x11 {

// Reads the server's time from a property change on a small input-only window of its own,
// made on the connection. Used on the connection's thread only.
class ServerClock {
 public:
  explicit ServerClock(Connection& connection);
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;

  // The server's time now; the "current time" placeholder when the server does not
  // answer within the deadline.
  xcb_timestamp_t now(std::chrono::milliseconds deadline);

 private:
  Connection& connection_;
  xcb_window_t window_;
};

// Asks for `window` to come to the front: with a window manager (`managed`) it removes
// _NET_WM_STATE_HIDDEN, maps the window and asks for activation; without one it maps,
// stacks on top and sets the input focus. True when those requests went through without
// an X error; the activation itself is not waited for.
bool requestActivation(Connection& connection, xcb_window_t window, bool managed, xcb_timestamp_t time,
                       std::chrono::milliseconds deadline);

// Sends only the activation request of a pager (_NET_ACTIVE_WINDOW, source indication 2,
// `time`) for `window`, which the manager must already have taken as its client: a manager
// drops the request for a window it does not manage yet. Nothing is mapped or waited for.
xcb_void_cookie_t askToActivate(Connection& connection, xcb_window_t window, xcb_timestamp_t time);

// Where a window stands among the desktops, and whether the window manager was asked to go
// there.
struct DesktopSwitch {
  std::optional<uint32_t> windowDesktop;  // its _NET_WM_DESKTOP, when it has one
  bool asked = false;                     // it is on another desktop than the current one
};

// Asks the window manager to show the desktop of `window` when that is not the current one
// (a window on every desktop stays where it is). The window manager takes its client
// messages in order: an activation asked for next finds the window on the current desktop,
// where it would otherwise only be marked as asking for attention. The switch itself is not
// waited for.
DesktopSwitch switchToDesktopOf(Connection& connection, xcb_window_t window, xcb_timestamp_t time,
                                std::chrono::milliseconds deadline);

// Brings a top-level window of this program to the front, on a connection opened for the
// call (`display` empty: $DISPLAY). False without a display or when a request failed.
// Blocks briefly; any thread.
bool activateOwnWindow(std::uint32_t window, const std::string& display = {});

}  // namespace kestrova::x11
