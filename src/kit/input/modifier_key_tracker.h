#pragma once
// The held modifier set, tracked per physical key so the left and right side bits are
// exact. Keys are named by their X key code (8...255); what a key does comes from its
// keysyms:
//   Shift_L/R -> shift, Control_L/R -> control, Alt_L/R and Meta_L/R -> option,
//   Super_L/R -> command, Hyper_L/R -> fn (fn has no side).
// A key counts by any of its keysyms, not only the first level.
#include <array>
#include <cstdint>
#include <span>

#include "kit/input/keysym.h"
#include "kit/keys/modifier.h"

namespace kestrova {

class ModifierKeyTracker {
 public:
  enum class Role : std::uint8_t {
    none,
    leftShift,
    rightShift,
    leftControl,
    rightControl,
    leftOption,
    rightOption,
    leftCommand,
    rightCommand,
    fn,
  };

  // The role of one keysym (none for a key that is not a modifier).
  static Role role(Keysym keysym);
  // The role of a key from all of its keysyms: the first keysym with a role.
  static Role role(std::span<const Keysym> keysyms);
  // The modifier bits (kind and side) of a role.
  static Modifier modifier(Role role);

  // A key went down. Returns whether the held set changed. Key codes outside 0...255
  // and keys without a role are ignored; a repeated press of a held key changes nothing.
  bool keyPressed(std::uint32_t keyCode, Role role);
  bool keyPressedWithKeysyms(std::uint32_t keyCode, std::span<const Keysym> keysyms) {
    return keyPressed(keyCode, role(keysyms));
  }
  // A key went up. Returns whether the held set changed.
  bool keyReleased(std::uint32_t keyCode);
  // Forgets every held key (after an interruption of the input source).
  void reset();

  // The held set: the kind bit of every held key and the side bit of each sided one.
  Modifier modifiers() const { return held_; }

 private:
  void recompute();

  static constexpr std::size_t kKeyCodes = 256;
  std::array<Role, kKeyCodes> heldRoles_{};
  std::array<std::uint16_t, 10> roleCounts_{};
  Modifier held_{};
};

}  // namespace kestrova
