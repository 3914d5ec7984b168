/*
 * Searches the candidates twice: first by window number, which calls neither read, then by title
 * and frame in the given order, stopping at the first match.
 */
#include "kit/window_search/window_matching.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::optional<std::uint32_t> matchWindow(const WindowInfo& wanted, const std::vector<std::uint32_t>& candidates,
                                         const WindowMatchReads& reads) {
  if (std::find(candidates.begin(), candidates.end(), wanted.windowID) != candidates.end()) return wanted.windowID;
  const bool byTitle = wanted.title && !wanted.title->empty();
  // With a tolerance of 2.0, a wanted x of 100 matches 102 but not 102.5; a NaN fails.
  const auto near = [](double a, double b) { return std::abs(a - b) <= kWindowMatchTolerance; };
  const Rect& w = wanted.frame;
  for (std::uint32_t candidate : candidates) {
    if (byTitle) {
      const auto title = reads.title(candidate);
      // A failed title read rules the candidate out before its frame is asked for.
      if (!title || *title != *wanted.title) continue;
    }
    const auto frame = reads.frame(candidate);
    if (!frame) continue;
    if (near(frame->origin.x, w.origin.x) && near(frame->origin.y, w.origin.y) &&
        near(frame->size.width, w.size.width) && near(frame->size.height, w.size.height))
      return candidate;
  }
  return std::nullopt;
}

}  // namespace kestrova
