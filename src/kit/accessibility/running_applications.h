#pragma once
// The windows the user dictates into, as the delivery of dictated text needs them: whether
// a window still exists, whether it is the active window, bringing it to the front, and
// its application (the window's own WM_CLASS). A dictation's target is held by window id,
// so a window whose client names no process is a target like any other. The platform
// implements it over the X server; tests use fakes.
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
  // The window was chosen just now: from here on its destruction is watched, and once it
  // is destroyed it is gone for every call below, whatever window later gets its id (X
  // hands a closed client's ids to the next one). Watching it again starts afresh.
  virtual void watch(WindowID window) = 0;
  // Whether the window still exists and is shown (on any desktop, iconified too).
  virtual bool isRunning(WindowID window) = 0;
  // Whether the window is the active window now (_NET_ACTIVE_WINDOW, else the focused
  // top-level).
  virtual bool isActive(WindowID window) = 0;
  // Asks for this window, and no other, to come to the front; false when it is gone or
  // the request failed. The activation itself is not waited for.
  virtual bool activate(WindowID window) = 0;
  // As activate, for a window the user asked for by name: one on another desktop (a
  // workspace) has that desktop made current first, as a pager does. The switch and the
  // activation are not waited for.
  virtual bool activateOnItsDesktop(WindowID window) { return activate(window); }
  // The window's application; none when the window is gone.
  virtual std::optional<Identity> identity(WindowID window) = 0;
  // The window's own title, to name it to the user; none when it has none or is gone.
  virtual std::optional<std::string> title(WindowID window) {
    (void)window;
    return std::nullopt;
  }
  // Whether the input focus is on the window or inside it now: what a keystroke posted
  // now would reach.
  virtual bool hasInputFocus(WindowID window) = 0;
};

}  // namespace kestrova
