#pragma once
#include <cstdint>

namespace kestrova {

// Whether server time `a` is at or after `b` (X's milliseconds wrap every 49 days; two
// stamps less than half that apart are told apart across the wrap).
constexpr bool atOrAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace kestrova
