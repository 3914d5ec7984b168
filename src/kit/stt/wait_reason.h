#pragma once
// Why a dictated text did not go in and waits for its window, from where the focus is seen
// from that window (DeliveryRule::FocusPlace), with what the log and the user are told and
// when the text is looked at again when no window event may come.
//
// Pure: the caller gathers the facts.
#include <cstddef>
#include <optional>
#include <string>

#include "kit/stt/delivery_rule.h"

namespace kestrova {

struct WaitReason {
  enum class Why {
    windowGone,      // the X server said its window is gone
    grabbed,         // a menu or another program holds the keyboard
    holderNotKnown,  // who holds the keyboard is not known yet
    otherPlace,      // its window has the keys but shows another tab or file
    notTaken,        // its window has the keys and shows its place, but did not take it
    elsewhere,       // the user works in another window (or none, or the program's own)
  };
  static Why of(DeliveryRule::FocusPlace focus);
  // The reason as the log says it.
  static const char* logged(Why why);
  // What the user is told; `name` names its place or window (none: not known).
  static std::string told(Why why, const std::optional<std::string>& name);
  // The same for the rest of a text whose typing stopped after `typed` of its `total`
  // characters: it goes on from there.
  static std::string toldRest(Why why, const std::optional<std::string>& name, std::size_t typed, std::size_t total);
  // When it is looked at again besides the window's events: after a pause (its window has
  // the keys and shows its place: the hotkey went down as it was pasted, its focus moved and
  // came back), soon (which tab its window shows is not known yet: a click or shortcut
  // there its title has not answered), or at the next event only.
  enum class LookAgain { atEvent, soon, afterPause };
  static LookAgain lookAgain(Why why, bool placeKnown);
};

}  // namespace kestrova
