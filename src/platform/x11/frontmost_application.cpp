/*
 * Finds the window the user is working in and reads its process and class from that window's
 * properties. The free function does one lookup over a connection the caller owns; the class wraps
 * it with its own lazily opened connection and remembers the window behind its latest answer. One
 * mutex guards both, so a lookup and a query for its window cannot interleave.
 */
#include "platform/x11/frontmost_application.h"

#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

std::optional<xcb_window_t> frontmostWindow(Connection& c, std::chrono::milliseconds deadline) {
  const auto active = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, deadline, 1);
  if (active && !active->empty() && (*active)[0] != XCB_WINDOW_NONE) return (*active)[0];
  // Under a window manager the focus sits in its frame: without an active window there is none.
  if (windowManagerCheckWindow(c)) return std::nullopt;
  auto focus = c.wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c.raw()).sequence, deadline);
  // Focus can be nowhere, follow the pointer or rest on the root; none of these identifies an
  // application window.
  if (!focus.ok() || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == c.root())
    return std::nullopt;
  return topLevelOf(c, focus->focus, deadline);
}

}  // namespace

std::optional<FrontmostApplication> frontmostApplication(Connection& connection, std::chrono::milliseconds deadline) {
  const auto window = frontmostWindow(connection, deadline);
  if (!window) return std::nullopt;
  FrontmostApplication app;
  app.window = *window;
  // A missing or non-positive pid leaves the field unset, yet the window is still reported.
  if (const auto pid = readProcess(connection, *window, deadline); pid && *pid > 0) app.processIdentifier = *pid;
  const WindowClass read = readWindowClass(connection, *window, deadline);
  if (!read.applicationClass.empty()) app.applicationClass = read.applicationClass;
  if (!read.instance.empty()) app.instance = read.instance;
  return app;
}

std::optional<std::string> XFrontmostApp::frontmostBundleID() {
  std::lock_guard lock(mutex_);
  // Cleared before any early return, so a failed lookup cannot leave the previous window behind.
  lastWindow_.reset();
  if (!connection_ || connection_->broken()) connection_ = Connection::open(display_);
  if (!connection_) return std::nullopt;
  const auto app = frontmostApplication(*connection_);
  if (!app) return std::nullopt;
  lastWindow_ = app->window;
  // Can be empty although lastWindow_ is set, when the window has no class.
  return app->applicationClass;
}

std::optional<xcb_window_t> XFrontmostApp::lastWindow() {
  std::lock_guard lock(mutex_);
  return lastWindow_;
}

}  // namespace kestrova::x11
