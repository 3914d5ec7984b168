#pragma once
// Whose the facts a window's follower reads are. The follower (x11::WindowFollower) reads
// the window system's facts in the server's order and reports them as they are: a click
// and where the pointer was as it was read, a title change and what of the user's and of
// the program's came shortly before it. What they mean for the user's place is decided
// here: whether a click was the user's in the window, whether a click that gave a window
// the focus back may have moved its caret, whether a title change left the place the
// window showed, and what it teaches of the titles the window changes by itself.
//
// Pure, no state: callable from any thread.
#include <chrono>
#include <string>

#include "kit/stt/title_drift.h"

namespace kestrova {

// Where the pointer was as a click was read, while keys reached a window.
struct ClickFacts {
  // Over the window's own top-level (its frame under a manager that draws one, else the
  // window itself), within the window's own area there: not on the title bar or border a
  // manager drew around it.
  bool inWindowArea = false;
  // Over another child of the root that belongs to the window's own X client.
  bool overOwnClient = false;
  // That window is one no manager handles (override-redirect): a popup of the client's own,
  // its context menu or a combo box's list. Not so: another window of the same application
  // (a second editor window), which a manager that draws no frames shows as it is.
  bool overridesManager = false;
};

// A title change, and what came in the window shortly before it (TitleChange::kFollows),
// in the server's order where the change's stamp is known.
struct TitleChange {
  static constexpr std::chrono::milliseconds kFollows{2000};

  struct Facts {
    // A click or shortcut of the user's there (since the title's previous change or the
    // keys' return).
    bool userMoved = false;
    // Any key or click of the user's there.
    bool userInput = false;
    // The program's own keys (its paste keystroke, its typed text) went into the window,
    // and no key or click of the user's came anywhere since them.
    bool ownKeysAlone = false;
    // A key of the user's there that types (no Ctrl, Alt or Super held; not a modifier
    // alone): the user typing on.
    bool typed = false;
  };
  struct Cause {
    // The change answers the user's click or shortcut: maybe another tab or file.
    bool userMoved = false;
    // The window did it by itself (a clock, a counter, its answer to the program's keys).
    bool byItself = false;
    // The user typed on there: a change that only gives or takes a modified mark is the
    // file the user edits, whatever was clicked before.
    bool typedOn = false;
    bool operator==(const Cause&) const = default;
  };
  static Cause of(const Facts& facts);

  // Whether a change of `cause` from the title `place` names to `title` still shows that
  // place: the window's own change where the place is shown, one that differs only where
  // the window was seen changing its titles by itself (`drift`), or only a modified mark
  // the user's typing gave or took. Any other change after a click or shortcut there is
  // another tab or file (chapter1/chapter2, "Report 1"/"Report 2" stay two places).
  static bool keepsPlace(const Cause& cause, bool placeShown, const std::string& place, const std::string& title,
                         const TitleDrift& drift);
  // Whether the change from `before` to `after` teaches `drift` what the window changes by
  // itself: its own change, or a mark its program gave or took as the user typed.
  static bool teaches(const Cause& cause, const std::string& before, const std::string& after);
};

struct InputAttribution {
  // Whether a click read while keys reached the window was the user's in it: in its own
  // area, or in a popup of its own client. One on the manager's frame moves no caret; one
  // that lands in another window (a taskbar, a panel, another window of the same
  // application under a manager that draws no frames) takes the user away from it.
  static bool clickInWindow(const ClickFacts& click);
  // Whether a click inside a window that gave it the focus back may have moved its caret:
  // a terminal's caret is the shell's and no click moves it; in any other window it may have.
  static bool focusingClickMovesCaret(bool terminal) { return !terminal; }
};

}  // namespace kestrova
