#pragma once
// The frontmost application on X: the owner of _NET_ACTIVE_WINDOW, else (no window
// manager names one) the top-level window holding the input focus. Its identity is the
// WM_CLASS class, its process _NET_WM_PID. The one reading of it that the app's tracker,
// the agent and every other caller share.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/agent/agent_seams.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

struct FrontmostApplication {
  xcb_window_t window = XCB_WINDOW_NONE;       // the active client (or focused top-level)
  std::optional<pid_t> processIdentifier;      // _NET_WM_PID
  std::optional<std::string> applicationClass;  // WM_CLASS class
  std::optional<std::string> instance;          // WM_CLASS instance
};

// Read over the caller's connection, on the thread that owns it; nothing when no window
// is active or focused (or the server does not answer within `deadline` per read).
std::optional<FrontmostApplication> frontmostApplication(Connection& connection,
                                                         std::chrono::milliseconds deadline = std::chrono::milliseconds(500));

// The agent's frontmost-application seam: the class of the frontmost application. Opens
// its connection on first use and again after it broke; any thread, one call at a time
// (a mutex serializes callers).
class XFrontmostApp final : public FrontmostAppProviding {
 public:
  explicit XFrontmostApp(std::string display = {}) : display_(std::move(display)) {}
  std::optional<std::string> frontmostBundleID() override;
  // The window whose class the last frontmostBundleID() answered (the window the agent's
  // gate judged); nothing before the first answer or when it found no window.
  std::optional<xcb_window_t> lastWindow();

 private:
  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::optional<xcb_window_t> lastWindow_;
};

}  // namespace kestrova::x11
