/*
 * Measures idle time against a limit held in clock ticks.
 */
#include "kit/http/idle_timeout.h"

#include <cmath>

namespace kestrova {

namespace {
constexpr double kDefaultSeconds = 60.0;
}

IdleTimeout::IdleTimeout(double seconds, Clock::time_point start)
    : limit_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : kDefaultSeconds))),
      lastActivity_(start) {}

IdleTimeout::Clock::duration IdleTimeout::remaining(Clock::time_point now) const {
  // With a limit of 60 seconds, activity 45 seconds ago leaves 15; activity 70 seconds ago gives
  // -10, returned as zero.
  const auto left = limit_ - (now - lastActivity_);
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

}  // namespace kestrova
