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

}  // namespace
}  // namespace kestrova
