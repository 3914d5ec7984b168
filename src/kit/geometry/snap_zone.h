#pragma once
// The ten named screen zones a window can snap to, and the frame of each in an area.
#include <array>
#include <optional>
#include <string_view>

#include "kit/geometry/rect.h"
#include "kit/geometry/side_fraction.h"
#include "kit/geometry/zone_kind.h"
#include "kit/support/raw_value.h"

namespace kestrova {

enum class SnapZone {
  leftHalf,
  rightHalf,
  topHalf,
  bottomHalf,
  topLeft,
  topRight,
  bottomLeft,
  bottomRight,
  maximize,
  center,
};

inline constexpr std::array<SnapZone, 10> kAllSnapZones = {
    SnapZone::leftHalf, SnapZone::rightHalf,  SnapZone::topHalf,     SnapZone::bottomHalf, SnapZone::topLeft,
    SnapZone::topRight, SnapZone::bottomLeft, SnapZone::bottomRight, SnapZone::maximize,   SnapZone::center};

// The case name ("leftHalf", ..., "center").
std::string_view rawValue(SnapZone zone);
template <>
std::optional<SnapZone> fromRawValue<SnapZone>(std::string_view text);

// The snake-case name ("left_half", "top_left", "maximize", ...).
std::string_view token(SnapZone zone);

// Lower-case label for log lines and previews ("left half", "top-left quarter", ...).
std::string_view previewLabel(SnapZone zone);

ZoneKind kind(SnapZone zone);

// A zone named in free text: trimmed, lower-cased, "-" and " " read as "_"; the token or
// the lower-cased case name, then the aliases left, right, top, bottom, full,
// fullscreen, max and fill. "Top Left", "top-left" and "topLeft" all give topLeft.
std::optional<SnapZone> snapZoneFromToken(std::string_view text);

// The zone's frame within `area` (normally a display's usable frame). The area is inset
// by the gap (negative counts as 0), at most by half its smaller side minus one point;
// half zones take `sideFraction` of the inset area, quarters always half of each side,
// and center keeps `windowSize` where it fits, centred.
Rect frame(SnapZone zone, const Rect& area, Size windowSize, double gap, SideFraction sideFraction);

}  // namespace kestrova
