#include "kit/window_search/window_search_auto_pick.h"

namespace kestrova {

bool WindowSearchAutoPick::shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore,
                                          std::int64_t minConfidencePercent, double minMargin) {
  // Each test is written so that NaN fails it.
  if (!(maxScore > 0)) return false;
  if (!(topScore > 0)) return false;
  if (!(topScore / maxScore * 100 >= static_cast<double>(minConfidencePercent))) return false;
  return topScore - secondScore.value_or(0) >= minMargin;
}

}  // namespace kestrova
