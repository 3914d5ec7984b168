#pragma once
// Remembers the window the user was working in: the frontmost application's window
// (x11::frontmostApplication), read at start and after every change of _NET_ACTIVE_WINDOW
// the window manager announces on the root window. A window is taken whether or not its
// client names a process; windows of this process (by process, or by the program's own
// window list when that read fails) and windows already destroyed are ignored. Runs on the
// main thread, on a connection of its own.
//
// It also follows the windows dictation delivers into, from their own events only: where
// the keyboard focus is seen from each (FocusIn/FocusOut, x11::WindowFocus: a launcher's
// grab takes the keyboard from it, its own client's grab does not) and its destruction
// (DestroyNotify). Nothing is polled: the connection wakes the main thread only when the
// server reports a change, and nothing is asked then but the active window's identity.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "platform/x11/window_focus.h"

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
  // Whose window is frontmost now: none, one of this process, or another program's; unknown
  // when the server did not answer in time (another client holds it, a loaded machine),
  // which is never taken for none.
  enum class Holder { none, own, other, unknown };
  Holder frontmostHolder();

  // Follows `window`: its focus events and its destruction (at most kFollowed windows, the
  // oldest let go first). Its focus now is read once, here; a keyboard grab already held
  // by then is not known until it ends. A window followed already keeps what its events
  // told (one destroyed is followed anew: its id may be a new window's).
  void follow(WindowID window);
  static constexpr std::size_t kFollowed = 32;
  // Where the keyboard focus is seen from a followed window; none when it is not followed.
  std::optional<x11::WindowFocus> focus(WindowID window) const;
  // Whether the server reported a followed window destroyed.
  bool destroyed(WindowID window) const;
  // Called after the events that changed where the user is were read: the active window
  // changed, a followed window's focus changed, or one was destroyed (then with its id).
  // Main thread.
  std::function<void()> onFocusChanged;
  std::function<void(WindowID)> onDestroyed;

 private:
  FrontmostApplicationTracker(std::unique_ptr<x11::Connection> connection, Handler handler, pid_t ownProcess);
  void drainEvents();
  // Reads the events that came, noting what they changed; notify() tells it.
  void readEvents();
  void notify();
  void report();

  std::unique_ptr<x11::Connection> connection_;
  Handler handler_;
  pid_t ownProcess_;
  std::unique_ptr<QSocketNotifier> notifier_;
  struct Followed {
    WindowID window = 0;
    x11::WindowFocus focus;
    bool destroyed = false;
  };
  // Oldest first.
  std::vector<Followed> followed_;
  // Read and not told yet.
  bool changed_ = false;
  std::vector<WindowID> destroyedNow_;
  bool notifying_ = false;
};

}  // namespace kestrova::app
