#pragma once
// One look of the waiting texts' watch at where the user is: what it does now. Quit's turn
// comes first; one paste of a waiting text runs at a time; back in a window a text waits
// for, after the pause that follows a text held back again and with the hotkey up and no
// menu open, the oldest text of the place the user is at goes in (WaitingTexts::next());
// where the window is not known yet to show a text's place, it is looked at again soon;
// otherwise the user is told why the text waits on: a key came first, or the window shows
// another tab or file.
//
// Pure: the caller gathers the facts (where the keys go, the pause left, the hotkey and the
// menu) and acts on the answer.
#include <cstdint>
#include <optional>

#include "kit/stt/waiting_texts.h"
#include "kit/support/clock.h"

namespace kestrova {

struct WaitingWatch {
  struct Facts {
    bool quitTurn = false;  // Quit waits and a text is in its turn
    // Where the user is: the window a text waits for whose keys reach it (none: no such
    // window), the hotkey, the menu, and the user's keys there (WaitingTexts::Focus).
    WaitingTexts::Focus focus;
    // Left of the pause after a text was held back again; none: no pause.
    std::optional<Duration> pauseLeft;
  };
  struct Decision {
    enum class Kind {
      quitTurn,   // Quit's next text, then look again after `after`
      nothing,    // a window event looks again
      lookAgain,  // after `after`: no window event would come
      goIn,       // waiting text `text` goes in
      tell,       // the user is back in the window of waiting text `text`, which waits on
    };
    Kind kind = Kind::nothing;
    Duration after{};
    std::uint64_t text = 0;
    // Of `tell`: a key of the user's came first there (else the window shows another place).
    bool keyFirst = false;
    bool operator==(const Decision&) const = default;
  };
  // `watch`: how soon a look comes again where no event would come (the hotkey or the menu
  // held, Quit, a place not known yet).
  static Decision decide(const WaitingTexts& waiting, const Facts& facts, Duration watch);
};

}  // namespace kestrova
