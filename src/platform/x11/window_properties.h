#pragma once
// Reads of one client window over a caller's connection: its frame, the traits that decide
// whether it is listed, and its identity properties. Shared by window access and window
// search. Each function runs on whatever thread owns the connection; a read that fails
// (the window has gone, the server did not answer in time) gives the property's missing
// value, never an exception.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry/rect.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_access.h"

namespace kestrova::x11 {

struct FrameRead {
  ReplyStatus status = ReplyStatus::ok;
  bool viewable = false;
  ClientBox client;
  FrameExtents extents;
  Rect outer() const { return outerFrame(client, extents); }
};

// Geometry, root position, decoration extents and map state of a client, one round trip.
// `decorated`: a window manager runs, so _NET_FRAME_EXTENTS counts (the property outlives
// a window manager that has gone).
FrameRead readFrame(Connection& connection, xcb_window_t window, bool decorated, std::chrono::milliseconds deadline);

// Map state, class, override-redirect, window types, opacity, desktop and whether it is
// full-screen or maximized, one round trip (plus one per window type name not seen before).
// `currentDesktop` is left unset. A window that cannot be read is not viewable.
WindowTraits readTraits(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);

// WM_NORMAL_HINTS: the sizes the client asks for; nothing set when the property is
// missing, malformed or unread.
NormalHints readNormalHints(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);

// _NET_WM_PID.
std::optional<int32_t> readProcess(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);
// Whether the server's X-Resource extension (1.2 or later) tells the process of a client.
// Asked once per connection by whoever keeps the answer.
bool speaksClientIds(Connection& connection, std::chrono::milliseconds deadline);
// The process of the X client that created `window` (any of its resources will do), as
// X-Resource tells it; nothing when the server does not know it (a remote client, a
// server without the extension) or did not answer in time.
std::optional<int32_t> readClientProcess(Connection& connection, xcb_window_t window,
                                         std::chrono::milliseconds deadline);
// _NET_WM_NAME, else WM_NAME; nothing when neither holds a text that is not empty.
std::optional<std::string> readTitle(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);
// The class part of WM_CLASS ("instance\0class\0"); nothing when unset or empty.
std::optional<std::string> readApplicationClass(Connection& connection, xcb_window_t window,
                                                std::chrono::milliseconds deadline);
// Both parts of WM_CLASS; each empty when unset.
struct WindowClass {
  std::string instance;
  std::string applicationClass;
};
WindowClass readWindowClass(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);
// WM_TRANSIENT_FOR: the window a dialog belongs to; nothing when unset, none or late.
std::optional<xcb_window_t> readTransientFor(Connection& connection, xcb_window_t window,
                                             std::chrono::milliseconds deadline);
// What tells one application's window apart, for listing the running applications.
struct ApplicationWindowRead {
  bool readable = false;  // false: the window has gone or the server did not answer
  bool viewable = false;
  bool overrideRedirect = false;
  bool inputOnly = false;
  std::optional<std::string> applicationClass;  // as readApplicationClass
  std::optional<int32_t> process;               // as readProcess
  std::vector<xcb_atom_t> types;                // _NET_WM_WINDOW_TYPE, in order
  std::vector<xcb_atom_t> states;               // _NET_WM_STATE
};
// The same five reads for every window, all requests sent before the first reply is
// awaited; `deadline` bounds each wait, and after one wait has timed out the rest are
// only taken if already there. One result per window, in order.
std::vector<ApplicationWindowRead> readApplicationWindows(Connection& connection,
                                                          const std::vector<xcb_window_t>& windows,
                                                          std::chrono::milliseconds deadline);

// Whether the window carries WM_STATE (a window manager's client, or one that was).
bool hasWmState(Connection& connection, xcb_window_t window, std::chrono::milliseconds deadline);
// Children of a window, bottom to top; `parent` receives its parent when given.
std::vector<xcb_window_t> readChildren(Connection& connection, xcb_window_t window,
                                       std::chrono::milliseconds deadline, xcb_window_t* parent = nullptr);
// The child of the root that holds `window` (a client's frame under a window manager);
// nothing when the window is gone or the walk fails.
std::optional<xcb_window_t> topLevelOf(Connection& connection, xcb_window_t window,
                                       std::chrono::milliseconds deadline);
// Whether `inner` is `window` or inside it (the input focus on a client's child window, say);
// false when the walk up fails.
bool isWithin(Connection& connection, xcb_window_t inner, xcb_window_t window, std::chrono::milliseconds deadline);

}  // namespace kestrova::x11
