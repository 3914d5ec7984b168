#pragma once
// The share of the usable area a left or right half zone takes in width, and a top or
// bottom half zone in height. Header-only (stored by the configuration).
#include <array>
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class SideFraction { half, third, quarter };

inline constexpr std::array<SideFraction, 3> kAllSideFractions = {SideFraction::half, SideFraction::third,
                                                                  SideFraction::quarter};

// 0.5, 1/3 (0.3333333333333333) or 0.25.
constexpr double value(SideFraction fraction) {
  switch (fraction) {
    case SideFraction::half: return 0.5;
    case SideFraction::third: return 1.0 / 3.0;
    case SideFraction::quarter: return 0.25;
  }
  return 0.5;
}

constexpr std::string_view rawValue(SideFraction fraction) {
  switch (fraction) {
    case SideFraction::half: return "half";
    case SideFraction::third: return "third";
    case SideFraction::quarter: return "quarter";
  }
  return "half";
}

template <>
inline std::optional<SideFraction> fromRawValue<SideFraction>(std::string_view text) {
  for (const SideFraction fraction : kAllSideFractions) {
    if (rawValue(fraction) == text) return fraction;
  }
  return std::nullopt;
}

}  // namespace kestrova
