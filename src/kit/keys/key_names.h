#pragma once
// The names a person reads for modifiers, chords and keys on this desktop: Ctrl, Alt,
// Shift, Super and Hyper for control, option, shift, command and fn, in that order,
// joined with "+", a held side written "Left Ctrl" or "Right Alt". Everything drawn for a
// person (menus, alerts, settings labels, previews of synthesized keys) goes through
// these; Modifier::description() keeps the glyph text that the parser, diagnostics and
// model texts use.
//
// Pure functions; any thread.
#include <string>

#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"

namespace kestrova {

struct KeyNames {
  KeyNames() = delete;

  // "Alt+Hyper", "Left Ctrl+Shift"; "none" when no recognized bit is set, and the empty
  // text for side bits without their kind.
  static std::string of(Modifier modifiers);
  // The chord followed by its key: "Ctrl+Shift+V"; the key alone without modifiers.
  static std::string of(Modifier modifiers, KeyCode key);
  // One key: "A", "Space", "F5", "Keypad 7"; "Key <code>" for a code without a name.
  static std::string of(KeyCode key);
  // The name of one modifier kind ("Ctrl" … "Hyper"); the description of anything else.
  static std::string kindName(Modifier kind);
};

}  // namespace kestrova
