#pragma once
// The ISO 8601 internet date and time form, read without a locale. Pure: any thread.
#include <chrono>
#include <optional>
#include <string_view>

namespace kestrova {

// The ISO 8601 internet date and time form: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or
// an offset "+HH:MM" / "-HH:MM". Seconds since 1970-01-01 UTC, or none when the text
// is not in that form or names no real date and time.
std::optional<long long> parseInternetDateTime(std::string_view text);

// The same form with fractional seconds, "." and at least one digit after the seconds
// ("2024-05-01T12:30:45.123Z"); none for a text without them, and for an instant the
// system clock cannot hold (its nanosecond ticks reach from 1677 to 2262).
std::optional<std::chrono::system_clock::time_point> parseInternetDateTimeWithFractionalSeconds(std::string_view text);

// Either form, with or without fractional seconds, as a point of the system clock; none
// as above.
std::optional<std::chrono::system_clock::time_point> parseInternetDateTimePoint(std::string_view text);

}  // namespace kestrova
