#pragma once
// Where the user is, seen from one window the program follows through the window system's
// own events: whether the input focus is on it, who holds the keyboard, the title it shows,
// whether it is gone, and what the user did there. The platform's follower publishes one of
// these per window (x11::WindowFollower); the delivery's rules read them as plain facts and
// never ask the window system themselves.
//
// A late answer of the window system is "not known", never the last answer and never an
// empty one: `inside` and `title` are then none.
//
// Plain values; not thread-safe (the follower hands out copies).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/stt/server_time.h"
#include "kit/stt/input_attribution.h"
#include "kit/stt/title_drift.h"

namespace kestrova {

// Who holds the keyboard, seen from a window.
enum class KeyboardHolder {
  none,       // nobody: keys go where the focus is
  ownClient,  // the window's own client grabbed it on the window or inside it (a full-screen
              // viewer, a game): the user is there
  // A grab that took the focus from the window: a launcher, a panel's menu, a screen locker,
  // or a menu of the window's own client (X tells the two apart by nothing).
  menuOrOtherProgram,
  unknown,    // a grab holds the keyboard whose start the window never heard of
};

// One change a window's follower heard of, in the order heard.
struct WindowEvent {
  enum class Kind {
    arrival,    // keys reach the window again (the focus came, or another program's grab let go)
    departure,  // keys no longer reach it
    title,      // its title changed
  };
  std::uint64_t serial = 0;  // from 1, per window
  Kind kind = Kind::title;
  // The title: its new text ("" for none); none when the read came late.
  std::optional<std::string> title = std::nullopt;
  // The title changed right after a click or a shortcut of the user's in the window, while
  // it held the focus: a tab, file or page the user went to, not one the window's own
  // program moved on (a clock, a counter, a paste, an editor's modified mark).
  bool afterUserInput = false;
  // The user's input in the window as it numbered then.
  UserInputCount input = {};
  // Of a title change: the server's stamp on it (its PropertyNotify), where it stands in
  // the server's order with the user's presses; none when not known.
  std::optional<std::uint32_t> changedAt = std::nullopt;
  // The title changed right after the user typed in the window (a key with no Ctrl, Alt or
  // Super): a modified mark it gained or lost is the file the user edits.
  bool afterTyping = false;

  bool operator==(const WindowEvent&) const = default;
};

struct WindowPresence {
  WindowID window = 0;
  // The input focus is on the window or inside it; none: not known (the answer came late).
  std::optional<bool> inside;
  KeyboardHolder holder = KeyboardHolder::none;
  // No event has told the holder since the window was followed: `holder` is only what the
  // start took it to be (a grab held already then is not known until it ends).
  bool holderAssumed = true;
  // The title it shows; "" when it has none; none when not known (not read yet, or late).
  std::optional<std::string> title;
  // Its WM_CLASS, both parts ("" when unset), as read once it was followed; none until then
  // or when the read came late.
  std::optional<std::string> instance, applicationClass;
  // The window it is a dialog of (its WM_TRANSIENT_FOR), read with its WM_CLASS; none when
  // it has none.
  std::optional<WindowID> transientFor;
  // What its title was seen to change by itself (a clock, a counter, a modified mark): the
  // titles that still name one place.
  TitleDrift titleDrift;
  // The X server said it is gone.
  bool destroyed = false;
  // How many times keys came to reach it again after they did not: the user's returns.
  std::uint64_t arrivals = 0;
  // What the user did there so far.
  UserInputCount input;
  // The user's keys there through the server's stamp on its latest title change, counted
  // as the input tap tells them, also later: a key the server sent before the change (the
  // shortcut that brought the tab back) is then counted before it. With the serial of that
  // change's event; none before the first change.
  struct KeysThrough {
    std::uint64_t serial = 0;
    std::uint64_t keys = 0;
    bool operator==(const KeysThrough&) const = default;
  };
  std::optional<KeysThrough> keysThroughLastTitle;
  // How far in the server's order the follower has read: every event the server sent the
  // window before a press it stamped `readThrough` or earlier is in `events` (or owed as a
  // title not read yet). `readsPresses` false: the follower hears no presses, and what it
  // read is all that can be known.
  bool readsPresses = false;
  std::optional<std::uint32_t> readThrough;
  // Whether every event up to a press the server stamped `press` is read.
  bool readUpTo(std::uint32_t press) const { return readThroughPress(readsPresses, readThrough, press); }
  // The user's last key or click, when it reached this window (keys reach it now, and have
  // since before it): the character it typed (0: a key that types none, as a caret key,
  // Return or BackSpace, a shortcut, or a click) and how long before this reading. None:
  // nothing of the user's since keys came to reach it, or they do not now.
  struct LastInput {
    char32_t typed = 0;
    std::chrono::milliseconds ago{0};
    bool operator==(const LastInput&) const = default;
  };
  std::optional<LastInput> lastInput;
  // A click or shortcut of the user's there came after its last title change (or the
  // return of its keys), shortly before now, and no title change has answered it yet: it
  // may have switched the tab with the window's program still to say so.
  bool moveUnanswered = false;
  // The latest events, oldest first, at most kKeptEvents: a reader that kept the serial of
  // the last one it read takes up from there.
  std::vector<WindowEvent> events;
  static constexpr std::size_t kKeptEvents = 64;

  // The events after `serial`; `complete` false when some of them were no longer kept.
  struct Since {
    std::vector<WindowEvent> events;
    bool complete = true;
  };
  Since eventsAfter(std::uint64_t serial) const;
  // The serial of the last event; 0 before any.
  std::uint64_t lastSerial() const { return events.empty() ? 0 : events.back().serial; }

  // Keys pressed now reach the window: the focus is inside and no grab of a menu or another
  // program, nor one not known, holds the keyboard.
  bool holdsKeyboard() const;
  // Another program's grab (or a menu's) keeps keys from the window, as far as its events
  // tell: a grab that took the focus from it, or one not known.
  bool keyboardTakenAway() const {
    return holder == KeyboardHolder::menuOrOtherProgram || holder == KeyboardHolder::unknown;
  }

  bool operator==(const WindowPresence&) const = default;
};

}  // namespace kestrova
