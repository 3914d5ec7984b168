/*
 * Turns a front-to-back window list into numbered items whose boxes are clipped to one display.
 * items filters the windows and drops near copies, then walks from the front, testing each window
 * against the clipped frames before it, and only then sorts and numbers the rest. Sorting any
 * earlier would lose the stacking order that the cover test depends on. The uncovered area is
 * found by cutting a rectangle into disjoint pieces, one cover after another. No state is kept
 * between calls.
 */
#include "kit/grounding/screen_inventory_window_mapper.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kit/grounding/screen_inventory_scanner.h"

namespace kestrova::ScreenInventoryWindowMapper {
namespace {

// The share of its clipped area a window must show: at 1000 × 500 points, at least 40000 of 500000
// square points.
constexpr double kMinimumVisibleShare = 0.08;

double area(const Rect& r) { return r.width() * r.height(); }

// The overlap of two rectangles; nothing unless it has a positive width and height.
std::optional<Rect> overlap(const Rect& a, const Rect& b) {
  const double left = std::max(a.minX(), b.minX()), right = std::min(a.maxX(), b.maxX());
  const double top = std::max(a.minY(), b.minY()), bottom = std::min(a.maxY(), b.maxY());
  // Rectangles that merely share an edge do not overlap, so callers get a width and height above
  // zero.
  if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
  return Rect(left, top, right - left, bottom - top);
}

bool sameApplication(const WindowInfo& a, const WindowInfo& b) { return a.pid == b.pid || a.bundleID == b.bundleID; }

bool passesFilters(const WindowInfo& w, const Rect& display, const std::set<std::int32_t>& excludedPIDs,
                   const std::set<std::string>& denylist) {
  if (!w.isOnScreen || w.isMinimized) return false;
  if (excludedPIDs.count(w.pid) > 0) return false;
  if (w.bundleID && denylist.count(*w.bundleID) > 0) return false;
  // Measures the whole frame, not the part on the display, so a 400 × 300 window with a 10-point
  // strip showing still passes. The negated form also rejects NaN.
  if (!(w.frame.width() >= 40) || !(w.frame.height() >= 30)) return false;
  return overlap(w.frame, display).has_value();
}

// a before b: tops more than a point apart, else lefts, else the window number.
bool comesBefore(const WindowInfo& a, const WindowInfo& b) {
  const double topA = a.frame.minY(), topB = b.frame.minY();
  // Tops at 100 and 100.6 count as one row, and the lefts decide. The tolerance does not chain:
  // tops 0, 0.8 and 1.6 tie in neighbouring pairs, yet 0 comes before 1.6.
  if (std::abs(topA - topB) > 1) return topA < topB;
  const double leftA = a.frame.minX(), leftB = b.frame.minX();
  if (std::abs(leftA - leftB) > 1) return leftA < leftB;
  return a.windowID < b.windowID;
}

// A stable insertion sort that never walks past the front, whatever the order does:
// the tolerances above make it intransitive, which the standard sorts do not allow.
void sortWindows(std::vector<WindowInfo>& windows) {
  for (std::size_t i = 1; i < windows.size(); ++i) {
    // Window i stays in place while j moves left past each window it comes before; nothing is
    // shifted until the slot is known.
    std::size_t j = i;
    while (j > 0 && comesBefore(windows[i], windows[j - 1])) --j;
    // Moves window i into slot j and shifts those between one place right, keeping their order.
    if (j != i) std::rotate(windows.begin() + static_cast<std::ptrdiff_t>(j),
                            windows.begin() + static_cast<std::ptrdiff_t>(i),
                            windows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

double normalizedEdge(double edge, double origin, double length) {
  // On a display starting at 1440 and 1440 wide, edge 1800 gives 360 / 1440 * 1000 = 250. The
  // length must be positive, which items checks at its start.
  return std::clamp((edge - origin) / length * 1000, 0.0, 1000.0);
}

}  // namespace

std::vector<Rect> subtract(const Rect& rect, const Rect& cover) {
  const auto cut = overlap(rect, cover);
  if (!cut) return {rect};
  std::vector<Rect> pieces;
  const auto add = [&](double x, double y, double w, double h) {
    if (w > 0 && h > 0) pieces.emplace_back(x, y, w, h);
  };
  // The strips above and below take the full width and the side pieces only the height of the cut,
  // so no two pieces overlap. Cutting (25, 25, 50, 50) out of a 100 × 100 square at the origin
  // leaves 2500 + 2500 + 1250 + 1250 = 7500.
  add(rect.minX(), rect.minY(), rect.width(), cut->minY() - rect.minY());
  add(rect.minX(), cut->maxY(), rect.width(), rect.maxY() - cut->maxY());
  add(rect.minX(), cut->minY(), cut->minX() - rect.minX(), cut->height());
  add(cut->maxX(), cut->minY(), rect.maxX() - cut->maxX(), cut->height());
  return pieces;
}

namespace {

// A plain sum is the true area only because the pieces are disjoint.
double totalArea(const std::vector<Rect>& pieces) {
  double total = 0;
  for (const Rect& piece : pieces) total += area(piece);
  return total;
}

// The uncovered area; once its share of `rect` is below `enough` (it only shrinks) the
// cutting stops and what is left so far is returned.
double uncoveredArea(const Rect& rect, const std::vector<Rect>& covers, double enough) {
  const double whole = area(rect);
  std::vector<Rect> pieces{rect};
  std::vector<Rect> next;
  for (const Rect& cover : covers) {
    next.clear();
    bool cut = false;
    for (const Rect& piece : pieces) {
      // An untouched piece is carried over whole, and cut stays false unless some piece really met
      // this cover.
      if (!overlap(piece, cover)) {
        next.push_back(piece);
        continue;
      }
      cut = true;
      const auto left = subtract(piece, cover);
      next.insert(next.end(), left.begin(), left.end());
    }
    pieces.swap(next);
    if (pieces.empty()) return 0;
    // The total changes only after a cut. The test on cut also prevents a division by zero, since
    // an empty rect never overlaps a cover.
    if (cut && totalArea(pieces) / whole < enough) break;
  }
  return totalArea(pieces);
}

}  // namespace

// A share is never below 0, so this limit disables the early stop and the full uncovered area is
// returned.
double visibleArea(const Rect& rect, const std::vector<Rect>& covers) { return uncoveredArea(rect, covers, 0); }

std::string label(const WindowInfo& window) {
  const std::string app = LocateAnythingTask::cleaned(window.appName);
  // An absent title and a blank one both end up empty, so they give the same label.
  const std::string title = LocateAnythingTask::cleaned(window.title.value_or(""));
  if (app.empty() && title.empty()) return "Window";
  if (app.empty()) return "Window: " + title;
  if (title.empty()) return "Window: " + app;
  return "Window: " + app + " - " + title;
}

std::vector<ScreenInventoryItem> items(const std::vector<WindowInfo>& from, const Rect& displayBounds,
                                       const std::set<std::int32_t>& excludedPIDs,
                                       const std::set<std::string>& sensitiveDenylist) {
  // The width and height serve as divisors for the normalized boxes below.
  if (!(displayBounds.width() > 0) || !(displayBounds.height() > 0) || displayBounds.isNull()) return {};

  std::vector<WindowInfo> unique;
  for (const WindowInfo& window : from) {
    if (!passesFilters(window, displayBounds, excludedPIDs, sensitiveDenylist)) continue;
    // Kept windows lie further front, so the frontmost of several copies survives. Frames of 1000
    // × 500 shifted 5 points sideways have an IoU of 995 / 1005, about 0.99, and count as copies;
    // shifted 20 points they reach about 0.96 and both stay.
    const bool copy = std::any_of(unique.begin(), unique.end(), [&](const WindowInfo& kept) {
      return sameApplication(kept, window) && intersectionOverUnion(kept.frame, window.frame) >= 0.98;
    });
    if (!copy) unique.push_back(window);
  }

  std::vector<WindowInfo> visible;
  std::vector<Rect> covers;
  for (const WindowInfo& window : unique) {
    const auto clipped = overlap(window.frame, displayBounds);
    if (!clipped) continue;
    // Only windows further front are in covers at this point. The early stop returns an area
    // already below the limit, so the comparison comes out the same as with the full calculation.
    if (uncoveredArea(*clipped, covers, kMinimumVisibleShare) / area(*clipped) >= kMinimumVisibleShare) {
      visible.push_back(window);
    }
    // Added even when the window was just dropped, because it still hides what lies behind it.
    covers.push_back(*clipped);
  }

  // The stacking order is no longer needed from here on; the ids below follow the reading order.
  sortWindows(visible);
  std::vector<ScreenInventoryItem> out;
  out.reserve(visible.size());
  const Rect& d = displayBounds;
  for (std::size_t n = 0; n < visible.size(); ++n) {
    const WindowInfo& window = visible[n];
    // Dereferenced without a test because each window in visible had an overlap with this display
    // in the loop above.
    const Rect v = *overlap(window.frame, d);
    const double left = normalizedEdge(v.minX(), d.minX(), d.width());
    const double right = normalizedEdge(v.maxX(), d.minX(), d.width());
    const double top = normalizedEdge(v.minY(), d.minY(), d.height());
    const double bottom = normalizedEdge(v.maxY(), d.minY(), d.height());
    ScreenInventoryItem item;
    item.id = "window-" + std::to_string(n + 1);
    item.label = label(window);
    item.boxNorm1000 = Rect(left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0));
    // Shifts the box to the display's own origin: x 1500 on a display starting at 1440 becomes 60.
    item.boxPixels = v.offsetBy(-d.minX(), -d.minY());
    item.desktopBox = v;
    // The middle of the clipped box, so the point stays on the display even when most of the frame
    // lies outside it.
    item.desktopPoint = {v.midX(), v.midY()};
    item.sourceTaskID = "windows";
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kestrova::ScreenInventoryWindowMapper
