#include "kit/menu/app_surface_placement.h"

#include <algorithm>

namespace kestrova {

namespace {

using Rect = AppSurfacePlacement::Rect;

double intersectionArea(const Rect& a, const Rect& b) {
  const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  // An empty intersection counts as no area; so does NaN.
  if (!(width > 0) || !(height > 0)) return 0;
  return width * height;
}

// The screen under the pointer, else the main screen.
std::optional<std::size_t> pointerFallback(const std::vector<AppSurfacePlacement::Screen>& screens,
                                           const AppSurfacePlacement::ScreenProviding& platform) {
  if (auto under = AppSurfacePlacement::screen(platform.pointerLocation(), screens)) return under;
  const auto main = platform.mainScreen();
  if (main && *main < screens.size()) return main;
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> AppSurfacePlacement::screen(Point p, const std::vector<Screen>& screens) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Rect& r = screens[i].frame;
    // The unflipped mouse-in-rectangle rule: the bottom edge is out, the top edge in.
    if (p.x >= r.minX() && p.x < r.maxX() && p.y > r.minY() && p.y <= r.maxY()) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> AppSurfacePlacement::resolveScreen(const Intent& intent, const ScreenProviding& platform) {
  const std::vector<Screen> screens = platform.screens();
  auto valid = [&](std::optional<std::size_t> index) -> std::optional<std::size_t> {
    if (index && *index < screens.size()) return index;
    return std::nullopt;
  };

  if (const auto* w = std::get_if<WindowIntent>(&intent)) {
    if (w->window) {
      if (auto on = valid(w->window->screen)) return on;
    }
    return pointerFallback(screens, platform);
  }
  if (const auto* r = std::get_if<RectIntent>(&intent)) {
    if (screens.empty()) return pointerFallback(screens, platform);
    std::size_t best = 0;
    for (std::size_t i = 1; i < screens.size(); ++i) {
      // Strictly greater: on equal areas the earlier screen stays, and with no overlap
      // at all the first screen is the answer.
      if (intersectionArea(screens[i].frame, r->rect) > intersectionArea(screens[best].frame, r->rect)) best = i;
    }
    return best;
  }
  if (const auto* v = std::get_if<VisibleWindowIntent>(&intent)) {
    if (!v->window.isVisible) return pointerFallback(screens, platform);
    if (auto on = valid(v->window.screen)) return on;
    // A visible window on no screen: the screen holding its centre, with no pointer
    // fallback.
    return screen(Point{v->window.frame.midX(), v->window.frame.midY()}, screens);
  }
  return pointerFallback(screens, platform);
}

AppSurfacePlacement::Rect AppSurfacePlacement::visibleFrame(const Intent& intent, const ScreenProviding& platform) {
  const std::vector<Screen> screens = platform.screens();
  const auto resolved = resolveScreen(intent, platform);
  if (resolved && *resolved < screens.size()) return screens[*resolved].visibleFrame;
  if (!screens.empty()) return screens.front().visibleFrame;
  return fallbackFrame;
}

}  // namespace kestrova
