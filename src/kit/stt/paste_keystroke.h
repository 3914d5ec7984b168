#pragma once
// The keystroke that pastes into a window at its cursor, chosen by its WM_CLASS, in the
// window's default bindings as its Debian package sets them up:
// - Terminal emulators read Ctrl+V as a control character: the xterm family pastes on
//   Shift+Insert from the PRIMARY selection (so the text is offered there too), the other
//   terminals on Ctrl+Shift+V from CLIPBOARD.
// - Editors whose Ctrl+V is no paste: emacs scrolls on it and yanks CLIPBOARD on
//   Shift+Insert; gvim inserts the next key literally on it, while Debian's vim maps
//   Shift+Insert to the middle button, which in Insert mode puts PRIMARY at the cursor.
// - Every other window pastes CLIPBOARD on Ctrl+V.
// The one table of the program; the README names it.
#include <string_view>

namespace kestrova {

enum class PasteKeystroke {
  controlV,
  controlShiftV,
  shiftInsert,           // pastes PRIMARY
  shiftInsertClipboard,  // pastes CLIPBOARD
};

// By the window's class or instance (either one, compared without case); Ctrl+V for a
// window of no known class.
PasteKeystroke pasteKeystrokeFor(std::string_view applicationClass, std::string_view instance);

// Whether the window of this class or instance is a terminal emulator of the table, whose
// shell runs each line it is given.
bool isTerminalEmulator(std::string_view applicationClass, std::string_view instance);

// Whether the keystroke pastes the PRIMARY selection rather than CLIPBOARD.
constexpr bool pastesPrimary(PasteKeystroke keystroke) { return keystroke == PasteKeystroke::shiftInsert; }

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert": for logs.
std::string_view describe(PasteKeystroke keystroke);

}  // namespace kestrova
