#pragma once
// The rule of the user's present: what a dictated text about to go in does now, from where
// the keyboard focus is seen from its take's window, whether the dictation hotkey is down
// or the program's own menu is open, and whether the user asked for the text now. The
// user's present wins over a late text: the take's window is brought back only when the
// focus left it for none, or when the user asked. A window of the program's that the user
// opened or clicked into (Settings, the welcome, About, the search panel) is where the user
// is like any other; a panel the take opened itself (the transcript chooser, the rewrite
// review) gives its window back as it closes, before its text comes.
//
// Pure: the caller gathers the facts.
namespace kestrova {

struct DeliveryRule {
  // Where the keyboard focus is as a text is about to go in, seen from its take's window.
  enum class FocusPlace {
    takeWindow,    // the take's window has it, showing the take's place
    otherPlace,    // the take's window has it, showing another tab or file the user went to
    grabbed,       // another program's grab took the keyboard from the take's window
    // The take's window has it, but no event of the window has told who holds the keyboard
    // since it became active (it was so as the program started).
    holderNotKnown,
    ownWindow,     // one of this program's windows (Settings, the welcome, About, a panel)
    none,          // no window
    otherWindow,   // the user went on to another window
    windowGone,    // the take's window is gone
    noTakeWindow,  // the take knew no window: the text goes where the focus is
  };
  struct Situation {
    FocusPlace focus = FocusPlace::takeWindow;
    // A take records or the dictation hotkey is down.
    bool hotkeyHeld = false;
    // This program's own menu is open (it holds the keyboard).
    bool ownMenuOpen = false;
    // The user asked for this text now (Paste Previous Dictation, a reprocessed recording,
    // a choice made again): its window may be brought back from anywhere.
    bool requested = false;
    // Quit brings every text that waits, as asked for, but keeps the rule of the place: a
    // window that shows another tab gets nothing.
    bool quitting = false;
  };
  enum class Step {
    waitForRelease,  // look again once the hotkey is up and no take records
    waitForMenu,     // look again once the menu is closed
    paste,           // into the window that has the focus, now
    bringBack,       // activate the take's window, then paste
    keepWaiting,     // paste nothing, leave the clipboard alone, tell; the held text waits
  };
  static Step nextStep(const Situation& situation);
};

}  // namespace kestrova
