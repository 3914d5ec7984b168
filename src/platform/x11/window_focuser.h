#pragma once
// Raises a window that window search listed: finds it again among its owner's clients and
// brings it to the front through the window manager (or, without one, by itself).
#include <chrono>
#include <functional>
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
  // How long a raise waits for the window manager to show each step done.
  static constexpr std::chrono::milliseconds kDesktopSwitchDeadline{1000};
  static constexpr std::chrono::milliseconds kActivationDeadline{1000};

  // `display` empty: $DISPLAY.
  explicit XWindowFocuser(std::string display = {});
  ~XWindowFocuser() override;

  // Looks through the clients of window.pid (the enumerator's process of each, 0 for
  // none known) in client-list order: the one whose X id is window.windowID, else the
  // first with the same title (when the window has one) and a frame within two points.
  // With a window manager, a window on another desktop (not sticky) first has that
  // desktop made current (_NET_CURRENT_DESKTOP, waited for); then _NET_WM_STATE_HIDDEN is
  // removed, the window mapped and activation asked for (_NET_ACTIVE_WINDOW, as a pager,
  // with the server's time); a manager that has not made it active 200 ms later is also
  // told the pointer entered it (a synthetic EnterNotify), which a manager that only marks
  // the window urgent at the request but focuses what the pointer enters (dwm) answers.
  // Without one the window is mapped, stacked on top and given the input focus. True only once the window manager names the window active (without
  // one: the input focus is on it) within the activation deadline; otherwise false and
  // one error line on "accessibility" saying what is active instead. False, and one debug
  // line, when no client matches. Blocks the caller; never throws. Any thread but the
  // focuser's queue.
  bool raise(const WindowInfo& window) override;

 private:
  bool resolveAndRaise(const WindowInfo& window);
  std::optional<xcb_window_t> resolve(const WindowInfo& window, bool managed);
  bool bring(xcb_window_t window, bool managed);
  // Reads `reached` again after each event until it holds or the deadline passes.
  bool waitUntil(const std::function<bool()>& reached, std::chrono::milliseconds deadline);

  const std::string display_;
  std::unique_ptr<Connection> connection_;  // used on queue_ only
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
  bool clientIds_ = false;                    // connection_'s server tells a client's process
  SerialQueue queue_{"ws.focuser"};
};

}  // namespace kestrova::x11
