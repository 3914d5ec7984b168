#pragma once
// The choice offered for one modifier of a chord or hotkey in the settings, and the side
// rules that read it from a modifier set and write it back. Values only; any thread.
#include <array>
#include <optional>
#include <string_view>

#include "kit/keys/modifier.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// off: not part of the chord; either: required on either key; left / right: required on
// that key.
enum class ModSide { off, either, left, right };

inline constexpr std::array<ModSide, 4> kAllModSides = {ModSide::off, ModSide::either, ModSide::left,
                                                        ModSide::right};

std::string_view rawValue(ModSide side);
template <>
std::optional<ModSide> fromRawValue<ModSide>(std::string_view text);

// The side of one kind (a Modifier of exactly one kind bit) in a modifier set: off
// without the kind bit; left when the left side bit is held, even with the right one
// too; right with only the right one; else either. fn is only ever off or either.
ModSide sideState(Modifier modifiers, Modifier kind);

// The set with that kind's bits replaced by the side's; every other modifier stays.
// For a kind without side bits (fn) left and right mean either.
Modifier applying(ModSide side, Modifier kind, Modifier modifiers);

}  // namespace kestrova
