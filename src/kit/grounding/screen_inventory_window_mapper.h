#pragma once
// Turns the window list into one screen inventory item per window that is really
// visible on a display; no model is involved. Pure functions, callable from any thread.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/window_search/window_info.h"

namespace kestrova::ScreenInventoryWindowMapper {

// `windows` is taken front to back: earlier windows cover later ones. A window counts
// when it is on screen and not minimized, its process is not excluded, its bundle id (if
// any) is not in the denylist, its frame is at least 40 × 30 points and meets the
// display; a near-identical copy (same process or bundle id, IoU ≥ 0.98) of a kept one
// and a window with less than 8 % of its clipped area uncovered are dropped. Items are
// ordered top to bottom, then left to right (1-point tolerances), then by window
// number, with ids "window-n" and boxes clipped to the display.
std::vector<ScreenInventoryItem> items(const std::vector<WindowInfo>& from, const Rect& displayBounds,
                                       const std::set<std::int32_t>& excludedPIDs,
                                       const std::set<std::string>& sensitiveDenylist);

// "Window", "Window: " + the one non-blank of app name and title, or
// "Window: <app> - <title>"; both cleaned (trimmed, inner line feeds as spaces).
std::string label(const WindowInfo& window);

// What is left of `rect` after cutting out `cover`: up to four pieces (above, below,
// left, right of the intersection), each with a positive width and height.
std::vector<Rect> subtract(const Rect& rect, const Rect& cover);

// The area of `rect` not covered by any of `covers`.
double visibleArea(const Rect& rect, const std::vector<Rect>& covers);

}  // namespace kestrova::ScreenInventoryWindowMapper
