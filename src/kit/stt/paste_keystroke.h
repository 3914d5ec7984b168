#pragma once
// The keystroke that pastes into a window, chosen by its WM_CLASS. Terminal emulators
// read Ctrl+V as a control character: the xterm family pastes on Shift+Insert (from the
// PRIMARY selection, so the text is offered there too), the other terminals on
// Ctrl+Shift+V; every other window on Ctrl+V. The one table of the program; the README
// names it.
#include <string_view>

namespace kestrova {

enum class PasteKeystroke { controlV, controlShiftV, shiftInsert };

// By the window's class or instance (either one, compared without case); Ctrl+V for a
// window of no known class.
PasteKeystroke pasteKeystrokeFor(std::string_view applicationClass, std::string_view instance);

// Whether the keystroke pastes the PRIMARY selection rather than CLIPBOARD.
constexpr bool pastesPrimary(PasteKeystroke keystroke) { return keystroke == PasteKeystroke::shiftInsert; }

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert": for logs.
std::string_view describe(PasteKeystroke keystroke);

}  // namespace kestrova
