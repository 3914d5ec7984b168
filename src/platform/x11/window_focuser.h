#pragma once
// Raises a window that window search listed: finds it again among its owner's clients and
// brings it to the front through the window manager (or, without one, by itself).
#include <memory>
#include <optional>
#include <string>

#include "kit/support/serial_queue.h"
#include "kit/window_search/window_search_seams.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_activation.h"

namespace kestrova::x11 {

// Owns its connection (opened on first use, again after it broke) and a serial queue
// "ws.focuser" on which each raise runs whole.
class XWindowFocuser final : public WindowFocusing {
 public:
  // `display` empty: $DISPLAY.
  explicit XWindowFocuser(std::string display = {});
  ~XWindowFocuser() override;

  // Looks through the clients of window.pid in client-list order: the one whose X id is
  // window.windowID, else the first with the same title (when the window has one) and a
  // frame within two points. With a window manager it removes _NET_WM_STATE_HIDDEN, maps
  // the window and asks for activation (_NET_ACTIVE_WINDOW, as a pager, with the server's
  // time); without one it maps the window, stacks it on top and gives it the input focus.
  // True when those requests went through without an X error; the activation itself is
  // not waited for. False, and one debug line on "accessibility", when no client matches.
  // Blocks the caller; never throws. Any thread but the focuser's queue.
  bool raise(const WindowInfo& window) override;

 private:
  bool resolveAndRaise(const WindowInfo& window);
  std::optional<xcb_window_t> resolve(const WindowInfo& window, bool managed);

  const std::string display_;
  std::unique_ptr<Connection> connection_;  // used on queue_ only
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
  SerialQueue queue_{"ws.focuser"};
};

}  // namespace kestrova::x11
