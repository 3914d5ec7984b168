#include "kit/support/reference_date.h"

#include <cmath>

namespace kestrova {

namespace {

using std::chrono::system_clock;

constexpr system_clock::time_point referenceDate() {
  return system_clock::time_point(std::chrono::seconds(kReferenceDateUnixSeconds));
}

}  // namespace

double secondsSinceReferenceDate(system_clock::time_point date) {
  // Subtracting in whole ticks keeps the sub-second part exact; only a date so early that
  // the difference would leave the 64-bit range is subtracted in floating point.
  if (date >= system_clock::time_point::min() + referenceDate().time_since_epoch())
    return std::chrono::duration<double>(date - referenceDate()).count();
  return std::chrono::duration<double>(date.time_since_epoch()).count() - static_cast<double>(kReferenceDateUnixSeconds);
}

std::optional<system_clock::time_point> dateFromSecondsSinceReferenceDate(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  using Ticks = system_clock::duration;
  constexpr double ticksPerSecond = static_cast<double>(Ticks::period::den) / Ticks::period::num;
  const double sinceReference = std::round(seconds * ticksPerSecond);
  // The clock's count is 64 bits wide; the reference date itself takes part of its range.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  const double referenceTicks = static_cast<double>(referenceDate().time_since_epoch().count());
  if (sinceReference >= limit - referenceTicks || sinceReference < -limit) return std::nullopt;
  return referenceDate() + Ticks(static_cast<Ticks::rep>(sinceReference));
}

}  // namespace kestrova
