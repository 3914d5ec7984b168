#pragma once
// Remembers the window the user was working in: the active window as the follower last
// read it (WindowFollower::active()), at start and after every change of it. Never waited
// for, and not known (never the window before) while the read after its change came late;
// where no window manager names one, the follower's focus events give the window that holds
// the input focus. A window
// is taken whether or not its client names a process; windows of this process (the
// program's own window list, or its process) and windows already destroyed are ignored.
// Runs on the main thread, with a connection of its own for a window's process.
//
// Where the user is, seen from each window, is the program's one follower's
// (x11::WindowFollower): it follows every activated window and the windows dictation
// delivers into from their own events, on its own thread, and this tracker hears its typed
// changes (WindowFollower::subscribe) on the main thread. Nothing is polled: the main thread
// wakes only when the follower reports a change.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/stt/window_presence.h"
#include "kit/support/main_executor.h"

#include "platform/x11/window_focus.h"

namespace kestrova::x11 {
class Connection;
}  // namespace kestrova::x11

namespace kestrova::app {

class FrontmostApplicationTracker {
 public:
  // Called with each activated window that is not one of `ownProcess`.
  using Handler = std::function<void(WindowID)>;

  // Nothing when no X display is reachable or there is no follower. The handler is called
  // once at once when a window of another application is frontmost. `main` runs what the
  // follower reports.
  static std::unique_ptr<FrontmostApplicationTracker> start(Handler handler, pid_t ownProcess,
                                                             std::shared_ptr<MainExecutor> main,
                                                             std::shared_ptr<x11::WindowFollower> follower,
                                                             const std::string& display = {});
  ~FrontmostApplicationTracker();

  // The frontmost window as the follower last read it, at once: `known` false while the
  // read after its change has not been answered (another client holds the server, a loaded
  // machine), never the window before; `window` none when none is frontmost, or one of this
  // process's, or one already destroyed.
  struct Front {
    bool known = true;
    std::optional<WindowID> window;
    bool operator==(const Front&) const = default;
  };
  Front frontmost() const;
  // Whether the follower has read every event from before a press the server stamped
  // `press`: `frontmost` is then the window in front at that press, or a newer one.
  bool readUpTo(std::uint32_t press) const;
  // The frontmost window now, when it is known and not one of this process.
  std::optional<WindowID> frontmostExternalWindow() const { return frontmost().window; }
  // Whose window is frontmost now: none, one of this process, or another program's; unknown
  // while the read after its change has not been answered, which is never taken for none.
  enum class Holder { none, own, other, unknown };
  Holder frontmostHolder() const;

  // Follows `window` (the take's, as the take begins), if the follower does not already:
  // its focus, its title and its destruction, from its own events.
  void follow(WindowID window);
  // The window as its events have told; none when it is not followed (yet).
  std::optional<WindowPresence> presence(WindowID window) const;
  // Called after the events that changed where the user is were read: the active window
  // changed, a followed window's focus or title changed, or one was destroyed (then with its
  // id). Main thread.
  std::function<void()> onFocusChanged;
  std::function<void(WindowID)> onDestroyed;

 private:
  FrontmostApplicationTracker(std::unique_ptr<x11::Connection> connection, Handler handler, pid_t ownProcess,
                              std::shared_ptr<MainExecutor> main, std::shared_ptr<x11::WindowFollower> follower);
  // What the follower reported, on the main thread.
  void changed(const std::vector<x11::WindowFollower::Change>& changes);
  void report();
  // Whether the window is one of this process's: one of its toolkit's windows, or one whose
  // _NET_WM_PID names it.
  bool ownProcessWindow(WindowID window) const;
  std::unique_ptr<x11::Connection> connection_;
  Handler handler_;
  pid_t ownProcess_;
  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<x11::WindowFollower> follower_;
  // The process of the window last read, with its id.
  mutable std::optional<std::pair<WindowID, pid_t>> process_;
  // Posts of the follower's reports do nothing once this tracker is gone.
  std::shared_ptr<FrontmostApplicationTracker*> self_;
  std::shared_ptr<x11::WindowFollower::Subscription> subscription_;
};

}  // namespace kestrova::app
