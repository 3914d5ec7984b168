#pragma once
// Window search's list of open windows over X: every client of the window manager's
// client list, front to back, iconified ones and those on other desktops included
// (without a window manager, the root's mapped top-level windows).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/support/serial_queue.h"
#include "kit/window_search/window_search_seams.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_access.h"

namespace kestrova::x11 {

// What one snapshot reads of one client; a failed read leaves the value missing.
struct ClientReading {
  uint32_t window = 0;
  std::optional<int32_t> pid;  // as windowProcess() tells it
  WindowTraits traits;
  std::optional<Rect> frame;  // outer frame; missing when it could not be read
  std::optional<std::string> applicationClass;  // WM_CLASS class
  std::optional<std::string> title;             // _NET_WM_NAME, else WM_NAME
};

// The windows a snapshot lists, in the readings' order. A client is skipped, in this
// order of checks, with a first window type other than normal or dialog (none counts as
// normal), override-redirect or input-only; with opacity 0; without a frame. pid is the
// process, 0 when none is known (a remote client, a server that does not tell); appName
// is the class ("" without one), the title is missing when empty, isOnScreen is
// viewable, isMinimized is false. bundleID is the window's own class (none without one),
// whatever the other windows of its process are.
std::vector<WindowInfo> listedWindows(const std::vector<ClientReading>& readings);

// The process of a client window: _NET_WM_PID, else (when `clientIds`, the server's
// X-Resource answer of speaksClientIds()) the process of the X client that made it;
// nothing when neither tells. On the connection's thread.
std::optional<int32_t> windowProcess(Connection& connection, xcb_window_t window, bool clientIds,
                                     std::chrono::milliseconds deadline);

// Owns its connection (opened on first use, again after it broke) and a serial queue
// "ws.enumerator" that takes one snapshot at a time, in call order.
class XWindowEnumerator final : public WindowEnumerating {
 public:
  // `display` empty: $DISPLAY.
  explicit XWindowEnumerator(std::string display = {});
  ~XWindowEnumerator() override;

  // A snapshot of its own for each call; blocks the caller until it is taken. Any thread
  // but the enumerator's queue. A display that cannot be reached or listed gives an
  // empty list and one error line on "windowsearch.enumerator".
  std::vector<WindowInfo> windows() override;

 private:
  std::vector<WindowInfo> snapshot();

  const std::string display_;
  std::unique_ptr<Connection> connection_;  // used on queue_ only
  bool clientIds_ = false;                  // connection_'s server tells a client's process
  SerialQueue queue_{"ws.enumerator"};
};

}  // namespace kestrova::x11
