#pragma once
// Reads of the desktop-wide properties a window manager publishes on the root window.
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "kit/geometry/rect.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

inline constexpr std::chrono::milliseconds kPropertyDeadline{500};

// The window manager's check window when one runs (the window named by
// _NET_SUPPORTING_WM_CHECK on the root exists and names itself).
std::optional<xcb_window_t> windowManagerCheckWindow(Connection& connection);
// Atoms listed in _NET_SUPPORTED (empty without a window manager).
std::set<xcb_atom_t> supportedAtoms(Connection& connection);
// _NET_CURRENT_DESKTOP.
std::optional<uint32_t> currentDesktop(Connection& connection);
// The client list, front to back: with a window manager (`managed`) its clients from
// _NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST, read in reverse, iconified ones and
// those of other desktops included; without one, the root's mapped children, top first.
// Nothing when the list cannot be read (no such property, a broken connection).
std::optional<std::vector<xcb_window_t>> clientList(Connection& connection, bool managed,
                                                    std::chrono::milliseconds deadline);
// The work area of the current desktop (_NET_WORKAREA), when a window manager publishes one.
std::optional<Rect> workArea(Connection& connection);

}  // namespace kestrova::x11
