#pragma once
// The windows dictation delivers into, on X: a window is running until the X server says it
// is gone (its DestroyNotify, or BadWindow for it); an answer that comes late or not at all
// (another client holds the server, a loaded machine) is not known yet, and not closed;
// without a server nothing runs. It
// is active while it
// is the frontmost application's window (_NET_ACTIVE_WINDOW, else the focused top-level);
// it is activated by asking, as a pager does, for that window alone.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/accessibility/running_applications.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_activation.h"

namespace kestrova::x11 {

// Owns its connections (opened on first use, again after they broke); a mutex serializes
// callers. The watched windows' destruction (StructureNotify) comes on a connection of its
// own, read at every call.
class XRunningApplications final : public RunningApplications {
 public:
  // `display` empty: $DISPLAY.
  explicit XRunningApplications(std::string display = {});
  ~XRunningApplications() override;

  // The program's one instance on $DISPLAY: the dictation delivery watches its targets
  // there, and the paste asks it for the focus right before its keystroke.
  static std::shared_ptr<XRunningApplications> shared();

  void watch(WindowID window) override;
  bool isRunning(WindowID window) override;
  bool isActive(WindowID window) override;
  bool activate(WindowID window) override;
  // _NET_CURRENT_DESKTOP asked for first when the window's _NET_WM_DESKTOP is another one
  // (not every desktop's): window managers only mark a window on another desktop as asking
  // for attention when it alone is asked for.
  bool activateOnItsDesktop(WindowID window) override;
  // The WM_CLASS class, which stands for the name too (X has no other application name).
  std::optional<Identity> identity(WindowID window) override;
  std::optional<std::string> title(WindowID window) override;
  // The focus window or one of its ancestors is the window; with the focus following the
  // pointer, the top-level under the pointer holds it.
  bool hasInputFocus(WindowID window) override;

  // At most this many windows are remembered as watched; the oldest is forgotten first.
  static constexpr std::size_t watchedLimit = 256;

 private:
  // The connection, made ready; none without a display. Called with mutex_ held.
  Connection* connection();
  bool isClient(WindowID window, bool managed);
  // activate, with the window's desktop made current first when `itsDesktop`.
  bool activateWindow(WindowID window, bool itsDesktop);
  // Whether the window was destroyed since it was watched, every destruction reported
  // so far read. Called with mutex_ held.
  bool destroyedSinceWatched(WindowID window);
  // Marks the watched windows the server reported destroyed so far.
  void readDestructions();

  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
  std::unique_ptr<Connection> watchConnection_;
  // Watched windows, oldest first, each with whether it was destroyed.
  std::deque<std::pair<WindowID, bool>> watched_;
};

}  // namespace kestrova::x11
