#pragma once
// The windows dictation delivers into, on X: a window is running while it exists and is a
// client of the window manager (or a mapped top-level without one); it is active while it
// is the frontmost application's window (_NET_ACTIVE_WINDOW, else the focused top-level);
// it is activated by asking, as a pager does, for that window alone.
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

  bool isRunning(WindowID window) override;
  bool isActive(WindowID window) override;
  bool activate(WindowID window) override;
  // The WM_CLASS class, which stands for the name too (X has no other application name).
  std::optional<Identity> identity(WindowID window) override;

 private:
  // The connection, made ready; none without a display. Called with mutex_ held.
  Connection* connection();
  bool isClient(WindowID window, bool managed);

  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ServerClock> serverClock_;  // on connection_
};

}  // namespace kestrova::x11
