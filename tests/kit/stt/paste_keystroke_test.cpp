// The paste keystroke of editors whose Ctrl+V is no paste, and which windows are terminals.
#include <gtest/gtest.h>

#include "kit/stt/paste_keystroke.h"

namespace kestrova {
namespace {

TEST(PasteKeystroke, EditorsGetTheKeystrokeTheirDefaultBindingsPasteAtTheCursorWith) {
  const struct {
    const char* applicationClass;
    const char* instance;
    PasteKeystroke expected;
    bool primary;  // the text must be offered as PRIMARY too
    bool terminal;
  } cases[] = {
      {"Emacs", "emacs", PasteKeystroke::shiftInsertClipboard, false, false},
      {"Gvim", "gvim", PasteKeystroke::shiftInsert, true, false},
      {"", "GVIM", PasteKeystroke::shiftInsert, true, false},  // by instance, any case
      {"XTerm", "xterm", PasteKeystroke::shiftInsert, true, true},
      {"Xfce4-terminal", "xfce4-terminal", PasteKeystroke::controlShiftV, false, true},
      {"Mousepad", "mousepad", PasteKeystroke::controlV, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.applicationClass) + "/" + c.instance);
    const PasteKeystroke keystroke = pasteKeystrokeFor(c.applicationClass, c.instance);
    EXPECT_EQ(keystroke, c.expected);
    EXPECT_EQ(pastesPrimary(keystroke), c.primary);
    EXPECT_EQ(isTerminalEmulator(c.applicationClass, c.instance), c.terminal);
  }
  EXPECT_EQ(describe(PasteKeystroke::shiftInsertClipboard), "Shift+Insert");
}

// Each terminal emulator Debian 12 ships, by the WM_CLASS its window has (read with xprop,
// each one's paste keystroke tried with text on both selections): a terminal missing here
// gets Ctrl+V, which a shell reads as its quoted-insert key.
TEST(PasteKeystroke, EveryTerminalDebianShipsIsKnownByTheClassItsWindowHas) {
  const struct {
    const char* instance;
    const char* applicationClass;
    PasteKeystroke expected;
  } terminals[] = {
      {"mate-terminal", "Mate-terminal", PasteKeystroke::controlShiftV},
      {"lxterminal", "Lxterminal", PasteKeystroke::controlShiftV},
      {"terminator", "Terminator", PasteKeystroke::controlShiftV},
      {"tilix", "Tilix", PasteKeystroke::controlShiftV},
      {"sakura", "Sakura", PasteKeystroke::controlShiftV},
      {"qterminal", "qterminal", PasteKeystroke::controlShiftV},
      {"kitty", "kitty", PasteKeystroke::controlShiftV},
      {"Alacritty", "Alacritty", PasteKeystroke::controlShiftV},
      {"konsole", "konsole", PasteKeystroke::controlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeystroke::controlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeystroke::controlShiftV},
      {"cool-retro-term", "cool-retro-term", PasteKeystroke::controlShiftV},
      {"guake", "Guake", PasteKeystroke::controlShiftV},
      {"tilda", "Tilda", PasteKeystroke::controlShiftV},
      {"main", "terminology", PasteKeystroke::controlShiftV},
      {"kgx", "kgx", PasteKeystroke::controlShiftV},  // GNOME's console
      // A toolkit terminal started by Debian's alternatives link is named after the link.
      {"x-terminal-emulator", "X-terminal-emulator", PasteKeystroke::controlShiftV},
      {"st-256color", "st-256color", PasteKeystroke::shiftInsert},  // stterm
      {"urxvt", "URxvt", PasteKeystroke::shiftInsert},
      {"xterm", "mlterm", PasteKeystroke::shiftInsert},
      {"xterm", "XTerm", PasteKeystroke::shiftInsert},
      {"xterm", "UXTerm", PasteKeystroke::shiftInsert},
      // xterm and urxvt keep their class when started by the link.
      {"x-terminal-emulator", "XTerm", PasteKeystroke::shiftInsert},
      {"x-terminal-emulator", "URxvt", PasteKeystroke::shiftInsert},
  };
  for (const auto& t : terminals) {
    SCOPED_TRACE(std::string(t.applicationClass) + "/" + t.instance);
    EXPECT_EQ(pasteKeystrokeFor(t.applicationClass, t.instance), t.expected);
    EXPECT_TRUE(isTerminalEmulator(t.applicationClass, t.instance));
  }
}

}  // namespace
}  // namespace kestrova
