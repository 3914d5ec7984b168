#pragma once
// Whether the best hit of a search is clear enough to raise without showing the picker.
// Pure; any thread.
#include <cstdint>
#include <optional>

namespace kestrova {

struct WindowSearchAutoPick {
  // True only when, in this order: maxScore > 0, topScore > 0, topScore is at least
  // minConfidencePercent percent of maxScore, and topScore leads secondScore (0 when there
  // is no second hit) by at least minMargin. A comparison with NaN fails.
  static bool shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore,
                             std::int64_t minConfidencePercent, double minMargin);
};

}  // namespace kestrova
