#pragma once
// The applications the user works in, as the delivery of dictated text needs them: whether
// a process still runs, whether it is the frontmost application, and bringing it to the
// front. The platform implements it over its window list; tests use fakes.
//
// Every call may block briefly on the window system; any thread.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kestrova {

class RunningApplications {
 public:
  // Who an application is: its identifier (the window class) and a name to show; either
  // may be unknown.
  struct Identity {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;

    bool operator==(const Identity&) const = default;
  };

  virtual ~RunningApplications() = default;
  // Whether the process still shows a top-level window (on any desktop, iconified too).
  virtual bool isRunning(pid_t process) = 0;
  // Whether the process owns the frontmost application's window now.
  virtual bool isActive(pid_t process) = 0;
  // Asks for the process's topmost window to come to the front; false when it has none
  // or the request failed. The activation itself is not waited for.
  virtual bool activate(pid_t process) = 0;
  // The identity of the process's topmost window; none when it shows no window.
  virtual std::optional<Identity> identity(pid_t process) = 0;
};

}  // namespace kestrova
