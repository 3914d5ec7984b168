#pragma once
// An in-memory desktop behind the same seams as the X11 layer, for tests of the engine
// and everything above it: displays, windows with outer frames, owners, size limits and
// refused writes, a pointer and a keyboard whose input reaches an event tap.
//
// Everything happens synchronously on the caller's thread: input methods call the tap's
// handler before they return, and writes change the frames at once. Thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/accessibility/screen_snapshot_source.h"
#include "kit/accessibility/window_commit_outcome.h"
#include "kit/accessibility/window_controlling.h"
#include "kit/geometry/display_geometry.h"
#include "kit/geometry/frame_plan.h"
#include "kit/geometry/screen_snapshot.h"
#include "kit/geometry/size.h"
#include "kit/input/event_kinds.h"
#include "kit/input/event_tapping.h"
#include "kit/input/input_event.h"
#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"
#include "kit/settings/desktop_applications.h"
#include "kit/window_search/window_search_seams.h"

namespace kestrova::sim {

using WindowID = std::uint32_t;

struct WindowSpec {
  std::string title = {};
  std::string applicationClass = {};
  std::int32_t processIdentifier = 1000;
  Rect frame = {};  // outer frame, top-left coordinates
  // The window settles on at least this size and at most the maximum (when set), and
  // tells both to whoever drives it.
  Size minimumSize{1, 1};
  std::optional<Size> maximumSize = std::nullopt;
  bool mapped = true;
  // A window of an ordinary application (type normal, in the task bar); false for panels,
  // helpers and windows that keep out of the task bar.
  bool regular = true;
};

struct WindowState {
  WindowID id = 0;
  WindowSpec spec;  // spec.frame is the current frame
  // Every write that reached the window, in order.
  std::vector<FramePlan> writes;
  // Writes fail with this outcome when set.
  std::optional<WindowCommitOutcome::Case> refusal;
};

class SimulatedDesktop : public std::enable_shared_from_this<SimulatedDesktop> {
 public:
  // One 1440 × 900 display (usable frame below a 25-point strip) when none are given.
  static std::shared_ptr<SimulatedDesktop> make(std::vector<DisplayGeometry> displays = {});

  // ---- displays
  void setDisplays(std::vector<DisplayGeometry> displays);
  ScreenSnapshot snapshot() const;
  std::shared_ptr<ScreenSnapshotSource> screens();

  // ---- windows (the last added is frontmost)
  WindowID addWindow(WindowSpec spec);
  void removeWindow(WindowID id);
  void setMapped(WindowID id, bool mapped);
  void raise(WindowID id);
  // Every later write to the window fails with this outcome (rejected or timedOut);
  // nothing lets writes through again.
  void refuseWrites(WindowID id, std::optional<WindowCommitOutcome::Case> outcome);
  std::optional<Rect> frame(WindowID id) const;
  std::optional<WindowState> window(WindowID id) const;
  // Mapped windows, front to back.
  std::vector<WindowState> windows() const;

  std::shared_ptr<WindowControlling> windowController();
  // Window search's view: every window, front to back, unmapped ones included (isOnScreen
  // = mapped; appName and bundleID the application class, none when empty; title absent
  // when empty).
  std::shared_ptr<WindowEnumerating> windowEnumerator();
  // Finds a listed window among its process's windows as the X11 focuser does (by id,
  // else by title and frame), then maps it and brings it to the front.
  std::shared_ptr<WindowFocusing> windowFocuser();
  // The applications the settings' denylist editor offers: one per window, front to
  // back, unmapped ones included (identity the application class, none when empty;
  // named by the installed application of that identity). Windows of `ownProcess` and
  // of the class "kestrova" are left out, as the program's own.
  std::shared_ptr<DesktopApplicationsReading> desktopApplications(std::int32_t ownProcess = 0);
  // An installed application of that identity goes by `name`.
  void installApplication(const std::string& identity, const std::string& name);

  // ---- permissions
  void setPermissions(PermissionStatus status);
  std::shared_ptr<PermissionChecking> permissions();
  // How many times a permission was requested.
  int permissionRequests() const;

  // ---- input
  // A tap that hears this desktop's pointer and keyboard, filtered to `kinds`.
  std::shared_ptr<EventTapping> eventTap(EventKinds kinds = EventKinds::all);
  Point pointer() const;
  void movePointer(Point to);
  // The held modifier set becomes `held`.
  void setModifiers(Modifier held);
  Modifier modifiers() const;
  void pressKey(KeyCode key);
  void releaseKey(KeyCode key);
  void click();
  // The input source is interrupted; held modifiers are forgotten.
  void interruptInput();
  // Taps that are started now.
  int runningTaps() const;

 private:
  class Tap;
  class Controller;
  class Enumerator;
  class Focuser;
  class LiveWindow;
  class Permissions;
  class Screens;
  friend class Tap;
  friend class Controller;
  friend class LiveWindow;
  friend class Permissions;

  SimulatedDesktop() = default;
  void send(const InputEvent& event);
  // Every window, mapped or not, front to back.
  std::vector<WindowState> allWindows() const;
  WindowCommitOutcome apply(WindowID id, const FramePlan& plan);

  mutable std::mutex mutex_;
  std::vector<DisplayGeometry> displays_;
  std::vector<WindowState> windows_;  // back to front
  std::map<std::string, std::string> installed_;
  WindowID nextID_ = 1;
  PermissionStatus permissions_;
  int permissionRequests_ = 0;
  std::vector<std::weak_ptr<Tap>> taps_;
  Point pointer_;
  Modifier modifiers_;
};

}  // namespace kestrova::sim
