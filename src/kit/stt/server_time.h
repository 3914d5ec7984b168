#pragma once
#include <cstdint>
#include <optional>

namespace kestrova {

// Whether server time `a` is at or after `b` (X's milliseconds wrap every 49 days; two
// stamps less than half that apart are told apart across the wrap).
constexpr bool atOrAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

// Whether a reader of the server's events in order, which has read through the press it
// stamped `readThrough` (none: no press yet), has read every event from before a press
// stamped `press`. A reader that hears no presses has read all that can be known.
constexpr bool readThroughPress(bool readsPresses, std::optional<std::uint32_t> readThrough, std::uint32_t press) {
  return !readsPresses || (readThrough && atOrAfter(*readThrough, press));
}

}  // namespace kestrova
