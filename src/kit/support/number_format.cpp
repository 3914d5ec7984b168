/*
 * Converts doubles with std::to_chars into a stack buffer, so no locale takes part. NaN and the
 * infinities get fixed words first, and text that does not fit the buffer gives an empty string.
 */
#include "kit/support/number_format.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kestrova {

std::string formatFixed(double value, int precision) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (precision < 0) precision = 0;
  // The largest double has 309 digits before the point, so with sign and point every value fits up
  // to precision 201.
  std::array<char, 512> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, precision);
  if (ec != std::errc{}) return {};
  return std::string(buffer.data(), end);
}

std::string formatShortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc{}) return {};
  return std::string(buffer.data(), end);
}

std::string formatDecimal(double value) {
  if (!std::isfinite(value)) return formatShortest(value);
  std::array<char, 512> buffer{};
  // Fixed form turns 100000 into "100000", where the plain overload would pick the shorter
  // "1e+05"; the ".0" is added below.
  const bool small = std::fabs(value) < 1e16;
  auto [end, ec] = small ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed)
                         : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc{}) return {};
  std::string text(buffer.data(), end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace kestrova
