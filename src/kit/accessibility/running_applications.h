#pragma once
// The windows the user dictates into, as the delivery of dictated text acts on them:
// bringing one to the front and its application (the window's own WM_CLASS). Where the user
// is (the focus, the active window, titles, whether a window is gone) is the window
// follower's alone (x11::WindowFollower), never asked here. A dictation's target is held by
// window id, so a window whose client names no process is a target like any other. The
// platform implements it over the X server; tests use fakes.
//
// Every call may block briefly on the window system; any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// An X window id; 0 is none.
using WindowID = std::uint32_t;

class RunningApplications {
 public:
  // Who a window's application is: its identifier (the WM_CLASS class), a name to show,
  // and the WM_CLASS instance; each may be unknown.
  struct Identity {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> instance;

    bool operator==(const Identity&) const = default;
  };

  virtual ~RunningApplications() = default;
  // Asks for this window, and no other, to come to the front; false when it is gone or
  // the request failed. The activation itself is not waited for.
  virtual bool activate(WindowID window) = 0;
  // As activate, for a window the user asked for by name: one on another desktop (a
  // workspace) has that desktop made current first, as a pager does. The switch and the
  // activation are not waited for.
  virtual bool activateOnItsDesktop(WindowID window) { return activate(window); }
  // The window's application; none when the window is gone.
  virtual std::optional<Identity> identity(WindowID window) = 0;
};

}  // namespace kestrova
