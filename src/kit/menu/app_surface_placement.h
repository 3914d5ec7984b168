#pragma once
// On which screen a transient surface (floating panel, dictation indicator, trace overlay)
// is shown, and what area of it the surface may use. Always gives a usable rectangle: the
// fallbacks run from the pointer's screen to the main screen, the first screen and
// finally a fixed 1440 × 900 rectangle at the origin.
//
// Coordinates are global with y growing upward (SurfaceFramePlacement's convention); the
// toolkit's y-down coordinates are converted once, where the screens are read.
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "kit/support/surface_placement.h"

namespace kestrova {

struct AppSurfacePlacement {
  using Point = SurfaceFramePlacement::Point;
  using Rect = SurfaceFramePlacement::Rect;

  struct Screen {
    Rect frame;
    // The frame less the desktop's panels (the work area).
    Rect visibleFrame;
    friend bool operator==(const Screen&, const Screen&) = default;
  };

  // The screens as the platform lists them, its main screen and the pointer.
  class ScreenProviding {
   public:
    virtual ~ScreenProviding() = default;
    virtual std::vector<Screen> screens() const = 0;
    // Index into screens(); none when the platform names no main screen.
    virtual std::optional<std::size_t> mainScreen() const = 0;
    virtual Point pointerLocation() const = 0;
  };

  // A surface window as placement sees it.
  struct Window {
    // Index of the screen the window is on; none when it is on none.
    std::optional<std::size_t> screen;
    bool isVisible = false;
    Rect frame;
  };

  // What the surface wants to be near.
  struct WindowIntent {  // the screen of this window; none or screenless: the pointer's
    std::optional<Window> window;
  };
  struct RectIntent {  // the screen showing the largest part of the rectangle
    Rect rect;
  };
  struct VisibleWindowIntent {  // the surface's own window: stay on its screen while visible
    Window window;
  };
  struct PointerIntent {};  // the screen under the pointer
  using Intent = std::variant<WindowIntent, RectIntent, VisibleWindowIntent, PointerIntent>;

  static constexpr Rect fallbackFrame{0, 0, 1440, 900};

  // The first screen whose frame holds the point (left and top edges in, right and
  // bottom edges out, in y-up coordinates).
  static std::optional<std::size_t> screen(Point containing, const std::vector<Screen>& screens);
  // The screen for an intent (an index into the provider's screens), or none.
  static std::optional<std::size_t> resolveScreen(const Intent& intent, const ScreenProviding& platform);
  // The visible frame of the intent's screen, else of the first screen, else fallbackFrame.
  static Rect visibleFrame(const Intent& intent, const ScreenProviding& platform);
};

}  // namespace kestrova
