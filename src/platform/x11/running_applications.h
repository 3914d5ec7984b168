#pragma once
// The windows dictation delivers into, on X: a window is activated by asking, as a pager
// does, for that window alone, and its application is its WM_CLASS. Whether a window is
// there, in front or focused, and its title, are the window follower's
// (x11::WindowFollower), from the window's own events; nothing here asks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/accessibility/running_applications.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_activation.h"

namespace kestrova::x11 {

// Owns its connection (opened on first use, again after it broke); a mutex serializes
// callers.
class XRunningApplications final : public RunningApplications {
 public:
  // `display` empty: $DISPLAY.
  explicit XRunningApplications(std::string display = {});
  ~XRunningApplications() override;

  // The program's one instance on $DISPLAY: the dictation delivery brings its targets back
  // there.
  static std::shared_ptr<XRunningApplications> shared();

  // A window that is not a managed client (gone, or never one) is not activated.
  bool activate(WindowID window) override;
  // _NET_CURRENT_DESKTOP asked for first when the window's _NET_WM_DESKTOP is another one
  // (not every desktop's): window managers only mark a window on another desktop as asking
  // for attention when it alone is asked for.
  bool activateOnItsDesktop(WindowID window) override;
  // The WM_CLASS class, which stands for the name too (X has no other application name).
  std::optional<Identity> identity(WindowID window) override;

 private:
  // The connection, made ready; none without a display. Called with mutex_ held.
  Connection* connection();
  bool isClient(WindowID window, bool managed);
  // activate, with the window's desktop made current first when `itsDesktop`.
  bool activateWindow(WindowID window, bool itsDesktop);

  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
};

}  // namespace kestrova::x11
