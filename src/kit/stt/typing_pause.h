#pragma once
// A text that comes while the user types in its window never lands inside the user's
// word: while the user's keys reach the window and the last of them came less than `pause`
// ago, the text waits; waiting longer than `told`, the user is told once. Once it goes in
// (after that wait, or after the user typed there since its take and paused before it
// came), it is set apart from the user's last input there (when that came after the
// program's own last text there) only when that was a printable key with no click or caret
// key after it; otherwise what precedes the caret is not known, and it goes in as spoken.
//
// A plain value per window: the caller passes what the window's follower published and
// the time.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kit/stt/window_presence.h"
#include "kit/support/clock.h"

namespace kestrova {

class TypingPause {
 public:
  using Window = std::uint32_t;
  static constexpr std::chrono::milliseconds pause{400};
  static constexpr std::chrono::milliseconds told{2000};

  // One look before a text goes into `window`, whose keys reach it, with the user's last
  // input there (none: nothing since the keys came there).
  struct Look {
    bool waits = false;
    // The wait began at this look (the log says so).
    bool began = false;
    // It has waited `told` now: the user is told, once.
    bool tell = false;
    bool operator==(const Look&) const = default;
  };
  Look look(Window window, const std::optional<WindowPresence::LastInput>& last, TimePoint now);
  // Whether the user's typing in a window has paused, as its follower published it: no
  // input of the user's since keys came there, or the last `pause` ago or longer. Asked
  // again at the last look before a text's keys go out, with every press from before it
  // counted: the look above may have read a count that the input tap, on a loaded
  // machine, had not caught up with, and the user may have typed on meanwhile.
  static bool paused(const WindowPresence& presence) { return !presence.lastInput || presence.lastInput->ago >= pause; }
  // The text goes in (or is held back) without a wait for typing: a wait begun is over.
  void over(Window window) { since_.erase(window); }

  // What sets `text` apart, about to go into `window`: `separator`, what sets it apart from
  // the program's own last text there, unless that is empty and the text waited for the
  // user's typing there (the wait is settled by this call) or `typedSinceTake`, the user's
  // keys came there since its take was spoken. `reachable`: it goes in now.
  std::string separator(Window window, std::string separator, bool reachable,
                        const std::optional<WindowPresence::LastInput>& last, bool typedSinceTake,
                        const std::string& text, TimePoint now);
  // The program's own text went into `window` at `now`.
  void wentIn(Window window, TimePoint now) { lastIn_[window] = now; }

 private:
  // Since when a text for each window waits (the epoch once told).
  std::map<Window, TimePoint> since_;
  // The windows whose text about to go in waited for a pause of the user's typing there.
  std::set<Window> pausedFor_;
  // When the program's last text went into each window.
  std::map<Window, TimePoint> lastIn_;
};

}  // namespace kestrova
