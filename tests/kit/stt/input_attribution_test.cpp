#include "kit/stt/input_attribution.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kestrova {
namespace {

TEST(TitleChange, IsTheUsersMoveOnlyWithoutTheProgramsOwnKeysAfterIt) {
  struct Case {
    const char* name;
    TitleChange::Facts facts;
    TitleChange::Cause cause;
  };
  const Case cases[] = {
      {"nothing came before it: a clock, a counter", {}, {false, true, false}},
      {"a click or shortcut came shortly before: another tab", {true, true, false, false}, {true, false, false}},
      {"the user typed there: the window's own, not by itself", {false, true, false, true}, {false, false, true}},
      {"a click into the text, then typing", {true, true, false, true}, {true, false, true}},
      {"the program's paste after the user's click: the window's own", {true, true, true, false}, {false, true, false}},
      {"the program's paste alone", {false, false, true, false}, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TitleChange::of(c.facts), c.cause);
  }
}

// Which title changes keep the place a take was spoken in, from what the follower reported
// came before each: the user typing on in a saved file, a tab switched by a click, a title
// that ticks by itself.
TEST(TitleChange, KeepsThePlaceThroughTheMarkTheUsersTypingGivesAndNothingElseAfterAClick) {
  using Seen = std::vector<std::pair<const char*, const char*>>;
  const TitleChange::Facts clicked{true, true, false, false}, typed{false, true, false, true},
      clickedThenTyped{true, true, false, true}, nothing{};
  const Seen clock{{"10:00:01 - Clock", "10:00:02 - Clock"}};
  const struct {
    const char* name;
    Seen seen;  // what the window was seen changing by itself before
    TitleChange::Facts facts;
    const char* place;
    const char* title;
    bool kept;
  } cases[] = {
      {"typing on in a saved file in mousepad", {}, typed, "notes.txt - Mousepad", "*notes.txt - Mousepad", true},
      {"typing on in gedit, clicked into first", {}, clickedThenTyped, "notes.txt (~/) - gedit",
       "*notes.txt (~/) - gedit", true},
      {"typing on in vim in an xterm", {}, clickedThenTyped, "notes.txt (~) - VIM", "notes.txt + (~) - VIM", true},
      {"typing on in emacs with its flag", {}, clickedThenTyped, "-- notes.txt", "** notes.txt", true},
      {"a tab switched by a click", {}, clicked, "chapter1.txt - Mousepad", "chapter2.txt - Mousepad", false},
      {"a tab switched by a click, then typing there", {}, clickedThenTyped, "chapter1.txt - Mousepad",
       "*chapter2.txt - Mousepad", false},
      {"another report by a click, then typing", {}, clickedThenTyped, "Report 1 - Editor", "*Report 2 - Editor",
       false},
      {"the mark after a click alone: the file's other tab or a save", {}, clicked, "notes.txt - Mousepad",
       "*notes.txt - Mousepad", false},
      {"a ticking title after a click", clock, clicked, "10:00:02 - Clock", "10:00:07 - Clock", true},
      {"a ticking title with nothing before", {}, nothing, "10:00:02 - Clock", "10:00:03 - Clock", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TitleDrift drift;
    for (const auto& [before, after] : c.seen) drift.changedByItself(before, after);
    EXPECT_EQ(TitleChange::keepsPlace(TitleChange::of(c.facts), true, c.place, c.title, drift), c.kept);
  }
}

// The mark the user's typing gave is learned as the window's own: the save that takes it
// away again, by the user's Ctrl+S, still shows the file.
TEST(TitleChange, TeachesTheMarkTheUsersTypingGaveAndNoOtherChange) {
  const TitleChange::Cause typed = TitleChange::of({false, true, false, true});
  EXPECT_TRUE(TitleChange::teaches(typed, "notes.txt - Mousepad", "*notes.txt - Mousepad"));
  EXPECT_FALSE(TitleChange::teaches(typed, "~ - bash", "vim notes.txt - bash")) << "a command the user ran";
  TitleDrift drift;
  drift.changedByItself("notes.txt - Mousepad", "*notes.txt - Mousepad");
  const TitleChange::Cause saved = TitleChange::of({true, true, false, false});
  EXPECT_TRUE(TitleChange::keepsPlace(saved, true, "*notes.txt - Mousepad", "notes.txt - Mousepad", drift));
}

TEST(InputAttribution, AClickIsTheUsersInTheWindowItLandsIn) {
  const struct {
    const char* name;
    ClickFacts click;
    bool inWindow;
  } cases[] = {
      {"in its own area", {true, false, false}, true},
      {"on the frame the manager drew around it", {false, false, false}, false},
      {"in a popup menu of its own client", {false, true, true}, true},
      {"in another window of the same application, under a manager that draws no frames", {false, true, false},
       false},
      {"on a panel or another program's window", {false, false, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputAttribution::clickInWindow(c.click), c.inWindow);
  }
}

// Whose a keyboard grab held at the dictation press is, from how the follower read it.
TEST(InputAttribution, AGrabTheHotkeysOwnKeyBeganIsTheUsersPressAndAnyOtherProgramsIsNot) {
  using PressGrab = InputAttribution::PressGrab;
  const struct {
    const char* name;
    GrabFacts grab;
    PressGrab whose;
  } cases[] = {
      {"none held", {}, PressGrab::none},
      {"a launcher's or a locker's", {true, false, false, false}, PressGrab::anotherProgram},
      {"another program's passive grab on the hotkey's modifier, begun by its press", {true, true, false, false},
       PressGrab::users},
      {"the window's own client's (a viewer's, its menu's)", {true, false, true, false}, PressGrab::users},
      {"held since the start, whose not known", {true, false, false, true}, PressGrab::sinceStart},
      {"the window's own, held since the start", {true, false, true, true}, PressGrab::users},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputAttribution::atPress(c.grab), c.whose);
  }
}

// A click or shortcut there whose title change has not come: which tab the window shows is
// not known yet. One the server sent before the window's last change is that change's own,
// however late the input tap told it.
TEST(InputAttribution, AClickOrShortcutIsUnansweredUntilATitleChangeAfterItInTheServersOrder) {
  const UserInputCount none{}, click{0, 0, 1, 0}, shortcut{1, 1, 0, 0}, typed{3, 0, 0, 0};
  const struct {
    const char* name;
    MoveFacts facts;
    bool unanswered;
  } cases[] = {
      {"a click, no change since", {true, true, click, std::nullopt}, true},
      {"a shortcut, no change since", {true, true, shortcut, std::nullopt}, true},
      {"typing alone moves no place", {true, true, typed, std::nullopt}, false},
      {"a click the server sent before the last change, told late", {true, true, click, none}, false},
      {"a shortcut after the last change", {true, true, shortcut, shortcut}, true},
      {"a click long ago: a clock's tick answers nothing", {true, false, click, std::nullopt}, false},
      {"the keys are elsewhere", {false, true, click, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputAttribution::moveUnanswered(c.facts), c.unanswered);
  }
}

}  // namespace
}  // namespace kestrova
