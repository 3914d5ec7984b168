/*
 * Turns ISO 8601 text into seconds since 1970 or a system clock point by reading fixed character
 * positions. One shared routine checks date, time and zone; its callers differ in where the zone
 * starts, right after the seconds or after the last digit of the fraction. Malformed or
 * out-of-range text gives no value.
 */
#include "kit/support/internet_date_time.h"

#include <cctype>
#include <cstddef>

namespace kestrova {

namespace {

// Accepts decimal digits only, so a sign or a space fails. After a failure `value` may hold part
// of the number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isdigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12; secondsOf checks the month before it calls this.
int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
  // Years are counted from March, so the leap day falls last. For 2024-03-01 era is 5, yoe 24, doy
  // 0 and doe 8766, which gives 730485 + 8766 - 719468 = 19783.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Whole seconds of "YYYY-MM-DDTHH:MM:SS" + zone, where the zone starts at zoneAt.
std::optional<long long> secondsOf(std::string_view t, std::size_t zoneAt) {
  int year, month, day, hour, minute, second;
  if (t.size() < 19 || !digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) || t[13] != ':' ||
      !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  const std::string_view zone = t.substr(zoneAt);
  long long offset = 0;
  if (zone != "Z") {
    int zh, zm;
    // Both "+02:00" and "+0200" pass; the minutes start at index 4 or 3 accordingly.
    const bool colon = zone.size() == 6 && zone[3] == ':';
    const bool plain = zone.size() == 5;
    if ((zone.empty() || (zone[0] != '+' && zone[0] != '-')) || !(colon || plain) || !digits(zone, 1, 2, zh) ||
        !digits(zone, colon ? 4 : 3, 2, zm) || zh > 23 || zm > 59) {
      return std::nullopt;
    }
    offset = (zh * 3600LL + zm * 60LL) * (zone[0] == '-' ? -1 : 1);
  }
  // The offset is subtracted to reach UTC: 12:30 with "+02:00" has offset 7200 and becomes 10:30.
  return daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
}

// The instant as a clock time point; none beyond the clock's range.
std::optional<std::chrono::system_clock::time_point> clockPoint(long long seconds, long long nanoseconds) {
  using std::chrono::system_clock;
  // The one second held back leaves room to add a fraction below a second without overflow.
  constexpr long long kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  if (seconds < -kLimit || seconds > kLimit) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

std::optional<long long> parseInternetDateTime(std::string_view text) { return secondsOf(text, 19); }

std::optional<std::chrono::system_clock::time_point> parseInternetDateTimeWithFractionalSeconds(std::string_view text) {
  if (text.size() < 21 || text[19] != '.') return std::nullopt;
  std::size_t end = 20;
  long long nanoseconds = 0;
  // The first digit counts 100,000,000 ns, so ".123" gives 123,000,000. After the ninth digit the
  // scale is 0: further digits are consumed but add nothing.
  long long scale = 100'000'000;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
    nanoseconds += (text[end] - '0') * scale;
    scale /= 10;
    ++end;
  }
  if (end == 20) return std::nullopt;
  const auto seconds = secondsOf(text, end);
  if (!seconds) return std::nullopt;
  return clockPoint(*seconds, nanoseconds);
}

std::optional<std::chrono::system_clock::time_point> parseInternetDateTimePoint(std::string_view text) {
  if (const auto point = parseInternetDateTimeWithFractionalSeconds(text)) return point;
  if (const auto seconds = parseInternetDateTime(text)) return clockPoint(*seconds, 0);
  return std::nullopt;
}

}  // namespace kestrova
