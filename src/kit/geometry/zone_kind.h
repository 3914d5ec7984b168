#pragma once
// The groups of snap zones, and the width rule of the half zones. Header-only so that
// the configuration can store them without linking the geometry.
#include <array>
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

// halves: left, right, top and bottom half; quarters: the four corners; maximize; center.
enum class ZoneKind { halves, quarters, maximize, center };

inline constexpr std::array<ZoneKind, 4> kAllZoneKinds = {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize,
                                                          ZoneKind::center};

// The kinds a drag can trigger, and the only kinds the menus and gesture settings list.
inline constexpr std::array<ZoneKind, 3> kZoneKindDragTriggerCases = {ZoneKind::halves, ZoneKind::quarters,
                                                                      ZoneKind::maximize};

constexpr std::string_view rawValue(ZoneKind kind) {
  switch (kind) {
    case ZoneKind::halves: return "halves";
    case ZoneKind::quarters: return "quarters";
    case ZoneKind::maximize: return "maximize";
    case ZoneKind::center: return "center";
  }
  return "halves";
}

template <>
inline std::optional<ZoneKind> fromRawValue<ZoneKind>(std::string_view text) {
  for (const ZoneKind kind : kAllZoneKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

}  // namespace kestrova
