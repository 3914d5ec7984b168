/*
 * Converts a modifier's side to and from text, and reads or writes it in a modifier set as a kind
 * bit plus optional side bits. sideState and applying are counterparts: both first mask the given
 * kind down to its kind bits, then ask Modifier::sideBit for the left and right bits, which may be
 * absent.
 */
#include "kit/settings/mod_side.h"

namespace kestrova {

std::string_view rawValue(ModSide side) {
  switch (side) {
    case ModSide::off: return "off";
    case ModSide::either: return "either";
    case ModSide::left: return "left";
    case ModSide::right: return "right";
  }
  return "off";
}

template <>
std::optional<ModSide> fromRawValue<ModSide>(std::string_view text) {
  for (const ModSide side : kAllModSides) {
    if (rawValue(side) == text) return side;
  }
  return std::nullopt;
}

ModSide sideState(Modifier modifiers, Modifier kind) {
  const Modifier kindBits = kind & Modifier::kinds;
  if (kindBits.isEmpty() || !modifiers.contains(kindBits)) return ModSide::off;
  const auto left = Modifier::sideBit(kindBits, true);
  const auto right = Modifier::sideBit(kindBits, false);
  if (left && modifiers.contains(*left)) return ModSide::left;
  if (right && modifiers.contains(*right)) return ModSide::right;
  return ModSide::either;
}

Modifier applying(ModSide side, Modifier kind, Modifier modifiers) {
  const Modifier kindBits = kind & Modifier::kinds;
  const auto left = Modifier::sideBit(kindBits, true);
  const auto right = Modifier::sideBit(kindBits, false);
  // Both side bits go along with the kind bit, so a change from left to right leaves no stale left
  // bit, which sideState would report first.
  Modifier rest = modifiers - kindBits;
  if (left) rest = rest - *left;
  if (right) rest = rest - *right;
  switch (side) {
    case ModSide::off: return rest;
    case ModSide::either: return rest | kindBits;
    case ModSide::left: return rest | kindBits | left.value_or(Modifier());
    case ModSide::right: return rest | kindBits | right.value_or(Modifier());
  }
  return rest;
}

}  // namespace kestrova
