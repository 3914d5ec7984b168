#pragma once
// Remembers the application the user was working in: the process of the frontmost
// application (x11::frontmostApplication), read at start and after every change of
// _NET_ACTIVE_WINDOW the window manager announces on the root window. Activations of this process's own windows
// are ignored. Runs on the main thread, on a connection of its own.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace kestrova::x11 {
class Connection;
}

namespace kestrova::app {

class FrontmostApplicationTracker {
 public:
  // Called with the process id of each activated application other than `ownProcess`.
  using Handler = std::function<void(pid_t)>;

  // Nothing when no X display is reachable. The handler is called once at once when an
  // application other than this one is frontmost.
  static std::unique_ptr<FrontmostApplicationTracker> start(Handler handler, pid_t ownProcess,
                                                             const std::string& display = {});
  ~FrontmostApplicationTracker();

  // The process of the frontmost application now, when it names one.
  std::optional<pid_t> frontmostProcess();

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
