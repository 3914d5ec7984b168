#pragma once
// Whose the facts a window's follower reads are. The follower (x11::WindowFollower) reads
// the window system's facts in the server's order and reports them as they are: a click
// and where the pointer was as it was read, a title change and what of the user's and of
// the program's came shortly before it, a keyboard grab and the key down as it began. What
// they mean for the user's place is decided here: whether a click was the user's in the
// window, whether a click that gave a window the focus back may have moved its caret,
// whether a title change left the place the window showed, and what it teaches of the
// titles the window changes by itself; whether a key went to a grab it began, whether a
// click or shortcut is still unanswered, and whose a grab held at the dictation press is.
//
// Pure, no state: callable from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/stt/title_drift.h"

namespace kestrova {

// The user's input in a window, counted while it held the focus (the program's own posted
// input never counts).
struct UserInputCount {
  // Key presses, modifier keys alone and the dictation hotkey's key left out.
  std::uint64_t keys = 0;
  // Those of them pressed with Ctrl, Alt or Super held (Ctrl+Tab, Ctrl+PageDown, Ctrl+L).
  std::uint64_t shortcuts = 0;
  // Presses of the first three mouse buttons.
  std::uint64_t clicks = 0;
  // Those of them that gave the window the focus back, inside it (not on the manager's
  // frame): in a terminal such a click moves no caret (InputAttribution).
  std::uint64_t focusingClicks = 0;

  bool operator==(const UserInputCount&) const = default;
  UserInputCount& operator+=(const UserInputCount& other);
  // What came since `earlier` (counts never go down).
  UserInputCount since(const UserInputCount& earlier) const;
  // A click or a shortcut: what moves the user to another tab, file or page.
  bool movesPlace() const { return shortcuts > 0 || clicks > 0; }
};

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

// A keyboard grab as the follower read its start, in the server's order, and as the X
// server answered whether it holds the keyboard.
struct GrabFacts {
  // The server says a grab holds the keyboard now.
  bool held = false;
  // Its start came right after the press of a key the user still holds: a passive grab on
  // that key (another program's on a modifier alone, the manager's Alt+Tab) that the press
  // began; it ends as the key is let go.
  bool begunByKeyHeld = false;
  // It lies on the window, inside it or with the window's own client (its menu, a viewer's
  // or a game's grab).
  bool windowsOwn = false;
  // Held since the follower started, with no grab's start or end heard since.
  bool sinceStart = false;
};

// What a click or shortcut of the user's in a window is still waiting for, as far as the
// follower counted: the input since the window's place was last marked (its last title
// change or the keys' return), and since that change in the server's order.
struct MoveFacts {
  // Keys reach the window.
  bool holdsKeys = false;
  // The user's last click or shortcut anywhere came within TitleChange::kFollows of now.
  bool movedLately = false;
  UserInputCount sinceMark;
  // Counted through the server's stamp on the last change (none: not known): a press the
  // server sent before that change is the change's own, however late the tap tells it.
  std::optional<UserInputCount> sinceChange;
};

struct InputAttribution {
  // Whose a keyboard grab held at the dictation press is.
  enum class PressGrab {
    none,            // none holds the keyboard
    users,           // the user's: the window's own client's, or the hotkey's own key began it
    anotherProgram,  // a launcher, a menu, a locker: nothing is recorded
    sinceStart,      // held since the start: whose cannot be told, and nothing is recorded
  };
  static PressGrab atPress(const GrabFacts& grab);
  // Whether a key still down as a grab took the keys from the window (a grab on a window it
  // lies in: the root's) began that grab and went to it, never to the window: the key was
  // pressed while the window had the keys, and the grab came right after it.
  static bool keyWentToGrab(bool keyDownSinceKeysCame, bool grabAboveWindow) {
    return keyDownSinceKeysCame && grabAboveWindow;
  }
  // Whether a click or shortcut of the user's in the window, shortly before now, is not
  // answered yet by a title change: which tab or file it shows is then not known.
  static bool moveUnanswered(const MoveFacts& facts);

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
