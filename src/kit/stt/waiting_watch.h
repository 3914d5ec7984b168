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
#include <string>

#include "kit/stt/quit_ledger.h"
#include "kit/stt/return_watch.h"
#include "kit/stt/text_place.h"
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

  // A waiting text that was to go in was held back again (the focus moved, its window did
  // not come back, a grab, the hotkey went down as it was pasted). Still where it belongs
  // (`inPlace`: its window has the keys and shows its place), it is looked at again after
  // `retry`; held back as its window was not known to show its place (`placeNotShown`: a
  // click or shortcut there its title had not answered), soon (`watch`), as no window event
  // may come; else at the user's return. A text the user asked for (not Quit) is told.
  struct HeldBack {
    std::optional<Duration> lookAgain;
    bool tell = false;
    bool operator==(const HeldBack&) const = default;
  };
  static HeldBack heldBack(bool inPlace, bool placeNotShown, bool requested, bool quitting, Duration retry,
                           Duration watch);

  // Right before a waiting text goes in by itself: its window, as its follower published it
  // (none: not followed), still shows the place it was spoken in (`placeNow`, followed up to
  // now), and no key of the user's came there first since the return.
  static bool stillWhereSpoken(std::optional<WaitingTexts::Window> window, const std::optional<TakePlace>& placeNow,
                               const std::optional<WindowPresence>& presence, const ReturnWatch& returns);
  // What the text carries to the last check before its keys go out: its place, and the
  // user's keys there as they numbered at the return (`keysNow` when not back by the watch),
  // which hold it back when `keyFirstCounts` (not at Quit, which asks for every text).
  static TextPlace lastCheck(std::optional<WaitingTexts::Window> window, std::optional<TakePlace> place,
                             const ReturnWatch& returns, std::uint64_t keysNow, bool keyFirstCounts = true);

  // Quit's turn for `text`: passed over (why), or none: it goes in, its window brought back.
  // `closedNow`: the X server said its window is gone; `placeNow`: its place followed up to
  // now. Spoken in no window, closed, or in a window that shows another tab, it is passed
  // over: Quit keeps the rule of the place (a title that changed by itself still shows it).
  static std::optional<QuitLedger::Why> quitPassesOver(const WaitingTexts::Text& text, bool closedNow,
                                                       const std::optional<TakePlace>& placeNow);
  // What the log says of it.
  static std::string quitPassedOver(QuitLedger::Why why, std::optional<WaitingTexts::Window> window);
};

}  // namespace kestrova
