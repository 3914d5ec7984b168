#pragma once
// One look at a dictated text about to go into its take's window: what the delivery does
// now, from the rule of the user's present (DeliveryRule) and the place the text was spoken
// in. Where its window has the keys but which tab it shows is known only in a moment (a
// click or shortcut there its title has not answered yet), it is looked at again soon,
// neither in nor waiting; while the hotkey is down or the program's menu open, again once
// they let go; a text whose window is gone, asked for, goes where the user is; and what the
// log says of each, once per wait.
//
// Pure: the caller gathers the facts and acts on the answer.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/stt/delivery_rule.h"
#include "kit/stt/take_place.h"

namespace kestrova {

struct InsertionStep {
  struct Facts {
    // The take's window (0: none) and where the focus is seen from it, with the hotkey, the
    // menu and whether the user asked for the text (Quit asks for every one).
    std::uint32_t window = 0;
    DeliveryRule::Situation situation;
    // The place the text goes in by itself only where its window shows it; none: any place.
    std::optional<TakePlace> place;
    // The step of the last look, while it is looked at again.
    std::optional<DeliveryRule::Step> previous;
  };
  enum class Act {
    lookAgain,     // again after a short pause, `step` the look's
    paste,         // into the window that has the keys, now
    pasteInFront,  // its window is gone: into the window in front, whatever its id
    bringBack,     // activate the take's window, then paste
    keepWaiting,   // nothing goes in: the text waits
  };
  struct Answer {
    Act act = Act::keepWaiting;
    DeliveryRule::Step step = DeliveryRule::Step::keepWaiting;
    // It goes in by itself where the user may be typing: it waits for a pause first.
    bool waitsForTyping = false;
    // What the log says (empty: nothing). For a text kept waiting while the user works
    // elsewhere, the caller says where (elsewhere()).
    std::string logged;
    bool operator==(const Answer&) const = default;
  };
  static Answer decide(const Facts& facts);

  // The log's word on a text kept waiting as the user works elsewhere: where the user is, as
  // far as known (`frontKnown`; `front` the window in front, `frontName` its name).
  static std::string elsewhere(std::optional<std::uint32_t> window, bool frontKnown, std::optional<std::uint32_t> front,
                               const std::optional<std::string>& frontName);
  // The log's word on a text asked for whose window is gone, going into the window in front.
  static std::string toFront(std::uint32_t window, std::optional<std::uint32_t> front);
};

}  // namespace kestrova
