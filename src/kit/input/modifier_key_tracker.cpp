/*
 * Turns key presses and releases into the set of held modifiers. heldRoles_ remembers the role
 * each key code was pressed with, and roleCounts_ how many keys hold each role; both change
 * together, then recompute() derives held_ from the counts. Callers learn from the return value
 * whether the set changed.
 */
#include "kit/input/modifier_key_tracker.h"

namespace kestrova {

ModifierKeyTracker::Role ModifierKeyTracker::role(Keysym keysym) {
  switch (keysym) {
    case keysym::shiftL: return Role::leftShift;
    case keysym::shiftR: return Role::rightShift;
    case keysym::controlL: return Role::leftControl;
    case keysym::controlR: return Role::rightControl;
    case keysym::altL:
    case keysym::metaL: return Role::leftOption;
    case keysym::altR:
    case keysym::metaR: return Role::rightOption;
    case keysym::superL: return Role::leftCommand;
    case keysym::superR: return Role::rightCommand;
    case keysym::hyperL:
    case keysym::hyperR: return Role::fn;
    default: return Role::none;
  }
}

// Order decides: a key with both Alt_L and Super_L counts as whichever comes first.
ModifierKeyTracker::Role ModifierKeyTracker::role(std::span<const Keysym> keysyms) {
  for (Keysym keysym : keysyms) {
    if (Role found = role(keysym); found != Role::none) return found;
  }
  return Role::none;
}

Modifier ModifierKeyTracker::modifier(Role role) {
  switch (role) {
    case Role::none: return Modifier{};
    case Role::leftShift: return Modifier::shift | Modifier::leftShift;
    case Role::rightShift: return Modifier::shift | Modifier::rightShift;
    case Role::leftControl: return Modifier::control | Modifier::leftControl;
    case Role::rightControl: return Modifier::control | Modifier::rightControl;
    case Role::leftOption: return Modifier::option | Modifier::leftOption;
    case Role::rightOption: return Modifier::option | Modifier::rightOption;
    case Role::leftCommand: return Modifier::command | Modifier::leftCommand;
    case Role::rightCommand: return Modifier::command | Modifier::rightCommand;
    case Role::fn: return Modifier::fn;
  }
  return Modifier{};
}

// A held key pressed with another role moves over: its old role's count drops before the new one's
// rises. With two keys as leftControl the count is 2, and the second press returns false because
// the set stays the same.
bool ModifierKeyTracker::keyPressed(std::uint32_t keyCode, Role role) {
  if (keyCode >= kKeyCodes || role == Role::none) return false;
  Role& slot = heldRoles_[keyCode];
  if (slot == role) return false;
  if (slot != Role::none) --roleCounts_[static_cast<std::size_t>(slot)];
  slot = role;
  ++roleCounts_[static_cast<std::size_t>(role)];
  const Modifier before = held_;
  recompute();
  return held_ != before;
}

// Uses the role stored at the press, so a key remapped while down still releases the right one. A
// release without a recorded press, as after reset(), is ignored.
bool ModifierKeyTracker::keyReleased(std::uint32_t keyCode) {
  if (keyCode >= kKeyCodes) return false;
  Role& slot = heldRoles_[keyCode];
  if (slot == Role::none) return false;
  --roleCounts_[static_cast<std::size_t>(slot)];
  slot = Role::none;
  const Modifier before = held_;
  recompute();
  return held_ != before;
}

void ModifierKeyTracker::reset() {
  heldRoles_.fill(Role::none);
  roleCounts_.fill(0);
  held_ = Modifier{};
}

void ModifierKeyTracker::recompute() {
  Modifier held{};
  // Starts at 1 because index 0 is Role::none. Indexes are cast back to Role, so roleCounts_ needs
  // one slot per enumerator.
  for (std::size_t index = 1; index < roleCounts_.size(); ++index) {
    if (roleCounts_[index] > 0) held = held | modifier(static_cast<Role>(index));
  }
  held_ = held;
}

}  // namespace kestrova
