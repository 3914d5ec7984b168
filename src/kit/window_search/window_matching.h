#pragma once
// Finding a listed window again among its owner's windows, for a raise: by window
// number first, else by title and frame. Pure; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// How far apart (in points) each of x, y, width and height may be for a frame to match;
// a difference of exactly this much still matches.
inline constexpr double kWindowMatchTolerance = 2.0;

// Reads of one candidate window, asked for only when the attribute pass needs them;
// nothing when the read fails.
struct WindowMatchReads {
  std::function<std::optional<std::string>(std::uint32_t)> title;
  std::function<std::optional<Rect>(std::uint32_t)> frame;
};

// The window among `candidates` (the owner's windows, in the owner's order) that stands
// for `wanted`: the first whose number is wanted.windowID; else the first whose title
// equals wanted.title (checked only when that title is present and not empty) and whose
// frame is within kWindowMatchTolerance of wanted.frame. Nothing when none is.
std::optional<std::uint32_t> matchWindow(const WindowInfo& wanted, const std::vector<std::uint32_t>& candidates,
                                         const WindowMatchReads& reads);

}  // namespace kestrova
