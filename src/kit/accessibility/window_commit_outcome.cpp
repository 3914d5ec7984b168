/*
 * Turns the outcome of a frame write into text; the description reuses the case name and adds the
 * frame only when the window settled elsewhere.
 */
#include "kit/accessibility/window_commit_outcome.h"

#include "kit/support/number_format.h"

namespace kestrova {

std::string_view WindowCommitOutcome::caseName() const {
  switch (case_) {
    case Case::adjusted: return "adjusted";
    case Case::applied: return "applied";
    case Case::rejected: return "rejected";
    case Case::timedOut: return "timedOut";
  }
  // Reached only if case_ holds a value outside the enumeration.
  return "rejected";
}

std::string WindowCommitOutcome::description() const {
  if (case_ != Case::adjusted) return std::string(caseName());
  return "adjusted(actualFrame: (" + formatShortest(actualFrame.origin.x) + ", " +
         formatShortest(actualFrame.origin.y) + ", " + formatShortest(actualFrame.size.width) + ", " +
         formatShortest(actualFrame.size.height) + "))";
}

}  // namespace kestrova
