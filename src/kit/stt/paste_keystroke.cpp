#include "kit/stt/paste_keystroke.h"

#include <string>

#include "kit/support/text.h"

namespace kestrova {
namespace {

struct Row {
  std::string_view name;
  PasteKeystroke keystroke;
  bool terminal = true;
};

constexpr Row kWindows[] = {
    // The xterm family: Shift+Insert pastes PRIMARY.
    {"XTerm", PasteKeystroke::shiftInsert},
    {"UXTerm", PasteKeystroke::shiftInsert},
    {"URxvt", PasteKeystroke::shiftInsert},
    {"st", PasteKeystroke::shiftInsert},
    {"st-256color", PasteKeystroke::shiftInsert},
    {"Eterm", PasteKeystroke::shiftInsert},
    {"mlterm", PasteKeystroke::shiftInsert},
    // Other terminal emulators: Ctrl+Shift+V pastes CLIPBOARD. A toolkit terminal started
    // through Debian's x-terminal-emulator link takes its class from that name.
    {"Gnome-terminal", PasteKeystroke::controlShiftV},
    {"Mate-terminal", PasteKeystroke::controlShiftV},
    {"kgx", PasteKeystroke::controlShiftV},  // GNOME's console
    {"X-terminal-emulator", PasteKeystroke::controlShiftV},
    {"gnome-terminal-server", PasteKeystroke::controlShiftV},
    {"konsole", PasteKeystroke::controlShiftV},
    {"Xfce4-terminal", PasteKeystroke::controlShiftV},
    {"Terminator", PasteKeystroke::controlShiftV},
    {"Tilix", PasteKeystroke::controlShiftV},
    {"kitty", PasteKeystroke::controlShiftV},
    {"Alacritty", PasteKeystroke::controlShiftV},
    {"org.wezfurlong.wezterm", PasteKeystroke::controlShiftV},
    {"Lxterminal", PasteKeystroke::controlShiftV},
    {"qterminal", PasteKeystroke::controlShiftV},
    {"Terminology", PasteKeystroke::controlShiftV},
    {"Sakura", PasteKeystroke::controlShiftV},
    {"Guake", PasteKeystroke::controlShiftV},
    {"Tilda", PasteKeystroke::controlShiftV},
    {"Yakuake", PasteKeystroke::controlShiftV},
    {"cool-retro-term", PasteKeystroke::controlShiftV},
    // emacs yanks CLIPBOARD on Shift+Insert (Ctrl+V scrolls).
    {"Emacs", PasteKeystroke::shiftInsertClipboard, false},
    // gvim: Debian's vim maps Shift+Insert to the middle button, which in Insert mode puts
    // PRIMARY at the cursor (Ctrl+V inserts the next key literally).
    {"Gvim", PasteKeystroke::shiftInsert, false},
};

const Row* rowFor(std::string_view applicationClass, std::string_view instance) {
  const std::string byClass = lowercased(applicationClass), byInstance = lowercased(instance);
  for (const Row& row : kWindows) {
    const std::string name = lowercased(row.name);
    if (name == byClass || name == byInstance) return &row;
  }
  return nullptr;
}

}  // namespace

PasteKeystroke pasteKeystrokeFor(std::string_view applicationClass, std::string_view instance) {
  const Row* row = rowFor(applicationClass, instance);
  return row ? row->keystroke : PasteKeystroke::controlV;
}

bool isTerminalEmulator(std::string_view applicationClass, std::string_view instance) {
  const Row* row = rowFor(applicationClass, instance);
  return row && row->terminal;
}

std::string_view describe(PasteKeystroke keystroke) {
  switch (keystroke) {
    case PasteKeystroke::controlV: return "Ctrl+V";
    case PasteKeystroke::controlShiftV: return "Ctrl+Shift+V";
    case PasteKeystroke::shiftInsert:
    case PasteKeystroke::shiftInsertClipboard: return "Shift+Insert";
  }
  return "Ctrl+V";
}

}  // namespace kestrova
