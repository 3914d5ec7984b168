#pragma once
// Running applications on X: a process runs while a window of the client list carries its
// _NET_WM_PID (on any desktop, iconified ones included); it is active while it owns the
// frontmost application's window (_NET_ACTIVE_WINDOW, else the focused top-level); it is
// activated by asking, as a pager does, for its topmost client.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  bool isRunning(pid_t process) override;
  bool isActive(pid_t process) override;
  bool activate(pid_t process) override;
  // The WM_CLASS class, which stands for the name too (X has no other application name).
  std::optional<Identity> identity(pid_t process) override;

 private:
  // The connection, made ready; none without a display. Called with mutex_ held.
  Connection* connection();
  // The process's clients, front to back.
  std::vector<xcb_window_t> clientsOf(pid_t process, bool managed);

  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
};

}  // namespace kestrova::x11
