#include "kit/stt/last_text_memory.h"

#include <gtest/gtest.h>

#include <functional>

#include "followed_window.h"

namespace kestrova {
namespace {

constexpr LastTextMemory::Window kNotes = 5;
constexpr LastTextMemory::Window kOther = 6;
constexpr LastTextMemory::Window kTerminal = 7;

// A window not followed: the user's input anywhere tells. The next text is set apart from
// the program's last one in its window only while nothing of the user's happened since;
// leaving the window and coming back forgets nothing.
TEST(LastTextMemory, SetsTheNextTextApartOnlyWhileTheUserDidNothingThere) {
  struct Case {
    const char* name;
    std::function<void(LastTextMemory&)> meanwhile;
    UserInputCount now;  // the user's input as the next text goes in
    LastTextMemory::Window window;  // where the next text goes
    bool reachable;
    const char* separator;
  };
  const UserInputCount atText{3, 1, 2};
  const Case cases[] = {
      {"nothing happened", [](LastTextMemory&) {}, atText, kNotes, true, " "},
      {"a text went into another window meanwhile",
       [](LastTextMemory& m) { m.wentIn(kOther, "elsewhere", std::nullopt, UserInputCount{3, 1, 2}); }, atText, kNotes,
       true, " "},
      {"the user's key", [](LastTextMemory&) {}, {4, 1, 2}, kNotes, true, ""},
      {"the user's click", [](LastTextMemory&) {}, {3, 1, 3}, kNotes, true, ""},
      {"another window", [](LastTextMemory&) {}, atText, kOther, true, ""},
      {"the text waits", [](LastTextMemory&) {}, atText, kNotes, false, ""},
      {"its caret not known", [](LastTextMemory& m) { m.forget(kNotes); }, atText, kNotes, true, ""},
      {"the window closed", [](LastTextMemory& m) { m.closed(kNotes); }, atText, kNotes, true, ""},
      {"another window closed", [](LastTextMemory& m) { m.closed(kOther); }, atText, kNotes, true, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastTextMemory memory;
    memory.wentIn(kNotes, "see you on friday", std::nullopt, atText);
    c.meanwhile(memory);
    EXPECT_EQ(memory.separatorBefore(c.window, c.reachable, "please", std::nullopt, c.now), c.separator);
  }
}

// A followed window: each tab keeps its own last text, and only what the user did while the
// window showed that tab counts, but for the click or shortcut that left it.
TEST(LastTextMemory, EachTabKeepsItsLastTextThroughTheUsersWayToOtherTabsAndBack) {
  struct Case {
    const char* name;
    std::function<void(FollowedWindow&, LastTextMemory&)> meanwhile;
    const char* separator;  // before the next text, into the tab the window shows then
  };
  const auto elsewhere = [](FollowedWindow& w, LastTextMemory& m) { m.wentIn(kTerminal, "ls\n", w.presence); };
  const Case cases[] = {
      {"nothing happened", [](FollowedWindow&, LastTextMemory&) {}, " "},
      {"its own program marked it modified", [](FollowedWindow& w, LastTextMemory&) { w.ticks("*tab A"); }, " "},
      {"away from the window and back",
       [](FollowedWindow& w, LastTextMemory&) {
         w.leaves();
         w.comesBack();
       },
       " "},
      {"to tab B and back by their shortcuts",
       [](FollowedWindow& w, LastTextMemory&) {
         w.switches("tab B");
         w.switches("tab A");
       },
       " "},
      {"to tab B and back by their headers",
       [](FollowedWindow& w, LastTextMemory&) {
         w.clicksTab("tab B");
         w.clicksTab("tab A");
       },
       " "},
      {"a text went into tab B meanwhile",
       [&](FollowedWindow& w, LastTextMemory& m) {
         w.switches("tab B");
         elsewhere(w, m);
         w.switches("tab A");
       },
       " "},
      {"the next text goes into tab B", [](FollowedWindow& w, LastTextMemory&) { w.switches("tab B"); }, ""},
      {"after tab B's own text, into tab B",
       [&](FollowedWindow& w, LastTextMemory& m) {
         w.switches("tab B");
         elsewhere(w, m);
       },
       ""},
      {"the next take's text held back right before its keys",
       [](FollowedWindow& w, LastTextMemory& m) {
         m.goingIn(kTerminal, "ls\n", w.presence, std::nullopt, 3);
         m.notIn(kTerminal, 3);
       },
       " "},
      {"the next take's text went in",
       [](FollowedWindow& w, LastTextMemory& m) {
         m.goingIn(kTerminal, "ls\n", w.presence, std::nullopt, 3);
         m.notIn(kTerminal, 4);
       },
       ""},
      {"typed there", [](FollowedWindow& w, LastTextMemory&) { w.types(); }, ""},
      {"typed there, then to tab B and back",
       [](FollowedWindow& w, LastTextMemory&) {
         w.types();
         w.switches("tab B");
         w.switches("tab A");
       },
       ""},
      {"a shortcut that moved no tab (Ctrl+Z)", [](FollowedWindow& w, LastTextMemory&) { w.shortcut(); }, ""},
      {"a click in the text", [](FollowedWindow& w, LastTextMemory&) { w.clicks(); }, ""},
      {"typed and clicked in tab B",
       [](FollowedWindow& w, LastTextMemory&) {
         w.switches("tab B");
         w.clicks();
         w.types();
         w.switches("tab A");
       },
       " "},
      {"typed back in tab A",
       [](FollowedWindow& w, LastTextMemory&) {
         w.switches("tab B");
         w.switches("tab A");
         w.types();
       },
       ""},
      {"the window's events let go unread",
       [](FollowedWindow& w, LastTextMemory&) {
         w.switches("tab B");
         w.switches("tab A");
         w.presence.events.erase(w.presence.events.begin());
       },
       ""},
      {"its caret not known", [](FollowedWindow&, LastTextMemory& m) { m.forget(kTerminal); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window("tab A");
    LastTextMemory memory;
    memory.wentIn(kTerminal, "see you on friday", window.presence);
    c.meanwhile(window, memory);
    EXPECT_EQ(memory.separatorBefore(kTerminal, true, "please", window.presence), c.separator);
  }
}

// A click back into the window moved no terminal's caret: the next text is set apart
// there. In any other window it may have moved the caret: the text goes in as spoken.
TEST(LastTextMemory, AClickBackSetsTheNextTextApartOnlyInATerminal) {
  const struct {
    const char* name;
    const char* instance;
    const char* applicationClass;
    void (*meanwhile)(FollowedWindow&);
    const char* separator;
  } cases[] = {
      {"xterm, away and back by a click", "xterm", "XTerm", [](FollowedWindow& w) { w.leaves(); w.clickedBack(); }, " "},
      {"xfce4-terminal, away and back by a click", "xfce4-terminal", "Xfce4-terminal",
       [](FollowedWindow& w) { w.leaves(); w.clickedBack(); }, " "},
      {"xterm, back by a click, then a click in it", "xterm", "XTerm",
       [](FollowedWindow& w) {
         w.leaves();
         w.clickedBack();
         w.clicks();
       },
       ""},
      {"mousepad, away and back by a click", "mousepad", "Mousepad",
       [](FollowedWindow& w) { w.leaves(); w.clickedBack(); }, ""},
      {"gedit, away and back by a click", "gedit", "Gedit", [](FollowedWindow& w) { w.leaves(); w.clickedBack(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window("notes");
    window.presence.instance = c.instance;
    window.presence.applicationClass = c.applicationClass;
    LastTextMemory memory;
    memory.wentIn(kTerminal, "Take one.", window.presence);
    c.meanwhile(window);
    EXPECT_EQ(memory.separatorBefore(kTerminal, true, "Take two.", window.presence), c.separator);
  }
}

// Where the user's input, or the place a text went into, is not known, nothing tells that
// nothing happened there since.
TEST(LastTextMemory, NothingIsSetApartWhereTheUsersInputIsNotKnown) {
  LastTextMemory memory;
  memory.wentIn(kNotes, "see you on friday", std::nullopt);
  EXPECT_EQ(memory.separatorBefore(kNotes, true, "please", std::nullopt, UserInputCount{}), "") << "not counted then";
  memory.wentIn(kNotes, "see you on friday", std::nullopt, UserInputCount{});
  EXPECT_EQ(memory.separatorBefore(kNotes, true, "please", std::nullopt), "") << "counted then, not known now";

  FollowedWindow window("tab A");
  memory.wentIn(kTerminal, "see you on friday", window.presence);
  window.presence.title.reset();
  memory.wentIn(kTerminal, "and then", window.presence);
  window.presence.title = "tab A";
  EXPECT_EQ(memory.separatorBefore(kTerminal, true, "please", window.presence), "")
      << "the second text went in where the title was not known";

  memory.wentIn(std::nullopt, "where the focus was", std::nullopt);
  EXPECT_EQ(memory.windows(), std::vector<LastTextMemory::Window>{kNotes});
}

}  // namespace
}  // namespace kestrova
