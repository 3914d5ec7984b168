#pragma once
// Windows of other applications over X: the window under a point, the listable windows,
// frames read as the outer frame (client plus the window manager's decorations), and
// frame writes with an optional read-back.
//
// A window's number is its client window's X id. Writes go through the window manager
// (_NET_MOVERESIZE_WINDOW, the outer frame's position with north-west gravity, and always
// the size with it) when it supports that, else straight to the window
// (ConfigureWindow). Reply deadlines stand for messaging timeouts: a deadline passed is
// `timedOut`, an X error or a value outside the protocol's range is `rejected`. A
// full-screen window takes no gesture; a gesture keeps a window within the sizes its
// WM_NORMAL_HINTS ask for, which not every window manager enforces. A window maximized in
// both directions takes no gesture either; one maximized in one direction is held there.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/window_commit_outcome.h"
#include "kit/accessibility/window_controlling.h"
#include "kit/geometry/frame_plan.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size_limits.h"
#include "platform/x11/connection.h"

namespace kestrova {
class MainExecutor;
}

namespace kestrova::x11 {

// Per-side decoration widths (window manager extents plus the client's border).
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// The client rectangle (integral, root coordinates) that gives `outer` with these extents;
// nothing when a value is not finite or falls outside X's 16-bit ranges (a width or
// height below 1 included).
struct ClientBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ClientBox&) const = default;
};
std::optional<ClientBox> clientBoxForFrame(const Rect& outer, const FrameExtents& extents);
Rect outerFrame(const ClientBox& client, const FrameExtents& extents);

// What a client asks of its size (WM_NORMAL_HINTS), in client pixels; each part only when
// the client set it. The aspect range's ends are fractions written as a width to a height
// (numerator, denominator).
struct NormalHints {
  std::optional<Size> minimum = std::nullopt, maximum = std::nullopt, base = std::nullopt, increment = std::nullopt;
  std::optional<Size> minimumAspect = std::nullopt, maximumAspect = std::nullopt;
  bool operator==(const NormalHints&) const = default;
};
// The outer-frame sizes a client accepts, from its hints and the frame's extents, by the
// inter-client rules: a missing base is the minimum and a missing minimum the base; an
// increment below 1 allows every size; the aspect counts the client's size less its base
// size when it gave one (never less its minimum), and an end that is no positive fraction
// is open. A minimum, base or increment larger than `workArea` (the work area of the
// window's monitor, when known) counts as the work area's size, so that no hint asks for
// a frame larger than the screen.
SizeLimits sizeLimitsFor(const NormalHints& hints, const FrameExtents& extents,
                         const std::optional<Size>& workArea = std::nullopt);

// The read-back comparison: minimum x, minimum y, width and height each within
// `tolerance` (a difference of exactly the tolerance matches).
bool framesMatch(const Rect& actual, const Rect& requested, double tolerance);

// What the listable-window rule looks at.
struct WindowTraits {
  bool viewable = false;
  bool overrideRedirect = false;
  bool inputOnly = false;
  std::vector<std::string> types;        // _NET_WM_WINDOW_TYPE atom names, in order
  std::optional<uint32_t> opacity;       // _NET_WM_WINDOW_OPACITY
  std::optional<uint32_t> desktop;       // _NET_WM_DESKTOP
  std::optional<uint32_t> currentDesktop;
  bool fullScreen = false;  // _NET_WM_STATE_FULLSCREEN
  bool maximizedHorizontally = false;  // _NET_WM_STATE_MAXIMIZED_HORZ
  bool maximizedVertically = false;    // _NET_WM_STATE_MAXIMIZED_VERT
};
// Mapped, not override-redirect, type normal or dialog (or unset; the first type the
// window lists decides), opacity above 0 when set, on the current desktop or sticky.
bool isListable(const WindowTraits& traits);

// Whether a move or resize gesture may take the window: not override-redirect, not
// full-screen, not maximized in both directions, and of a type the window manager lets a person move: normal, dialog,
// utility, toolbar or splash, or no type. A desktop, a dock or panel, and the menus, tooltips, notifications, combo
// box lists and drag icons of other programs stay where they are. The first type this
// list knows decides (a window lists its types by preference); a window that names only
// types it does not know counts as one of no type.
bool takesGestures(const WindowTraits& traits);

// One listable window.
struct WindowRecord {
  uint32_t id = 0;  // the client window
  Rect frame;       // outer frame
  std::string title;
  std::string applicationClass;  // WM_CLASS class
  int32_t processIdentifier = 0;  // _NET_WM_PID, 0 when unknown
  bool operator==(const WindowRecord&) const = default;
};

class WindowSystem;

class XWindowController final : public WindowControlling {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    // The main thread, for windows of this process; nullptr runs everything inline.
    std::shared_ptr<MainExecutor> mainExecutor;
    pid_t ownProcess = 0;  // 0: this process
  };

  // Nothing when no X display is reachable.
  static std::shared_ptr<XWindowController> open(Options options);
  ~XWindowController() override;

  // On the engine's queue. A window that is, or may be, this process's own is resolved
  // on the main thread, which gets kHitTestTimeout to take the work (else: none); its
  // commits run there too, with kMessagingTimeout to begin (else: timedOut).
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override;

  // The listable windows, front to back.
  std::vector<WindowRecord> listableWindows();
  // The outer frame of a client window; nothing when it cannot be read.
  std::optional<Rect> frame(uint32_t window);
  // The sizes a client window takes, in its outer frame (hints larger than the work area
  // of its monitor counting as that size); unlimited when they cannot be read.
  SizeLimits sizeLimits(uint32_t window);
  // One write to a client window (for callers outside a gesture).
  WindowCommitOutcome apply(uint32_t window, const FramePlan& plan);

  // The hit test's parent walk stops after this many parents.
  static constexpr int kParentWalkLimit = 12;
  static constexpr std::chrono::milliseconds kMessagingTimeout{500};
  static constexpr std::chrono::milliseconds kHitTestTimeout{120};

 private:
  explicit XWindowController(std::shared_ptr<WindowSystem> system, Options options);
  // Runs on the main thread for windows that may be ours, so it owns what it uses.
  static std::shared_ptr<WindowCommitting> resolve(const std::shared_ptr<WindowSystem>& system, const Options& options,
                                                   Point at, const std::optional<WindowRecord>& candidate);

  std::shared_ptr<WindowSystem> system_;
  Options options_;
};

}  // namespace kestrova::x11
