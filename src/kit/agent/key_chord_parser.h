#pragma once
// Key chords as a model writes them: "cmd+s", "CMD + Shift + Z", "Return". Pieces are
// split at "+", trimmed of spaces and tabs and lower-cased; modifier words (cmd,
// command, super, meta, win; ctrl, control; alt, option, opt; shift) collect in order,
// repeats kept, and the last other piece is the key. Keys are the named keys (return,
// enter, tab, space, delete, backspace, escape, esc, left, right, down, up) and the
// single letters and digits, as virtual key codes of the US layout; anything else (fn,
// function, punctuation, keypad, home, end and page keys) fails.
//
// Pure functions over tables built once; any thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"

namespace kestrova {

struct KeyChordParser {
  KeyChordParser() = delete;

  struct Parsed {
    std::vector<Modifier> modifiers;
    KeyCode key;
    bool operator==(const Parsed&) const = default;
  };

  // Throws PlanningError::malformedToolOutput: "empty key chord" for a chord of "+"
  // only, "unsupported key in chord: " + the chord as passed when no known key is named.
  static Parsed parse(std::string_view chord);
  // A named key, else a single letter or digit; absent otherwise. The name is matched
  // as given (already lower-case).
  static std::optional<KeyCode> keyCode(std::string_view name);

  static const std::map<std::string, KeyCode, std::less<>>& namedKeys();
  static const std::map<std::string, KeyCode, std::less<>>& letterDigitKeys();
};

}  // namespace kestrova
