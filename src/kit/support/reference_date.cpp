#include "kit/support/reference_date.h"

#include <cmath>

namespace kestrova {

namespace {

using std::chrono::system_clock;
using Ticks = system_clock::duration;

constexpr system_clock::time_point referenceDate() {
  return system_clock::time_point(std::chrono::seconds(kReferenceDateUnixSeconds));
}

constexpr double kTicksPerSecond = static_cast<double>(Ticks::period::den) / Ticks::period::num;

// Whole seconds and the ticks below them are converted apart, so that a date of today
// keeps its sub-second part exactly (its tick count alone has more digits than a double).
double seconds(Ticks ticks) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(ticks);
  return static_cast<double>(whole.count()) + static_cast<double>((ticks - whole).count()) / kTicksPerSecond;
}

}  // namespace

double secondsSinceReferenceDate(system_clock::time_point date) {
  // Only a date so early that the difference would leave the 64-bit range is taken apart
  // from the epoch.
  if (date >= system_clock::time_point::min() + referenceDate().time_since_epoch())
    return seconds(date - referenceDate());
  return seconds(date.time_since_epoch()) - static_cast<double>(kReferenceDateUnixSeconds);
}

std::optional<system_clock::time_point> dateFromSecondsSinceReferenceDate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::floor(value);
  // The clock's count is 64 bits of ticks; the reference date itself takes part of that range.
  const double maxSeconds = 9223372036854775807.0 / kTicksPerSecond - static_cast<double>(kReferenceDateUnixSeconds) - 1;
  const double minSeconds = -9223372036854775807.0 / kTicksPerSecond + 1;
  if (whole > maxSeconds || whole < minSeconds) return std::nullopt;
  const auto fraction = Ticks(static_cast<Ticks::rep>(std::round((value - whole) * kTicksPerSecond)));
  return referenceDate() + std::chrono::duration_cast<Ticks>(std::chrono::seconds(static_cast<std::int64_t>(whole))) +
         fraction;
}

}  // namespace kestrova
