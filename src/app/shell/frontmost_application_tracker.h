#pragma once
// Remembers the window the user was working in: the frontmost application's window
// (x11::frontmostApplication), read at start and after every change of _NET_ACTIVE_WINDOW
// the window manager announces on the root window. A window is taken whether or not its
// client names a process; windows of this process (by process, or by the program's own
// window list when that read fails) and windows already destroyed are ignored. Runs on the
// main thread, on a connection of its own.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/accessibility/running_applications.h"

class QSocketNotifier;

namespace kestrova::x11 {
class Connection;
}

namespace kestrova::app {

class FrontmostApplicationTracker {
 public:
  // Called with each activated window that is not one of `ownProcess`.
  using Handler = std::function<void(WindowID)>;

  // Nothing when no X display is reachable. The handler is called once at once when a
  // window of another application is frontmost.
  static std::unique_ptr<FrontmostApplicationTracker> start(Handler handler, pid_t ownProcess,
                                                             const std::string& display = {});
  ~FrontmostApplicationTracker();

  // The frontmost window now, when it is not one of this process.
  std::optional<WindowID> frontmostExternalWindow();
  // Whose window is frontmost now: none, one of this process, or another program's.
  enum class Holder { none, own, other };
  Holder frontmostHolder();

 private:
  FrontmostApplicationTracker(std::unique_ptr<x11::Connection> connection, Handler handler, pid_t ownProcess);
  void drainEvents();
  void report();

  std::unique_ptr<x11::Connection> connection_;
  Handler handler_;
  pid_t ownProcess_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrova::app
