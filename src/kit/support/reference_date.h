#pragma once
// Stored dates are JSON numbers of seconds since 2001-01-01T00:00:00Z (the reference
// date), not since the Unix epoch. Both conversions are pure and may run on any thread.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrova {

// 2001-01-01T00:00:00Z as seconds since the Unix epoch.
inline constexpr std::int64_t kReferenceDateUnixSeconds = 978'307'200;

// Seconds since the reference date, with the clock's sub-second part.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);

// The date that many seconds after the reference date; no value for a number that is not
// finite or lies beyond what the system clock can represent.
std::optional<std::chrono::system_clock::time_point> dateFromSecondsSinceReferenceDate(double seconds);

}  // namespace kestrova
