#include "kit/stt/delivery_rule.h"

namespace kestrova {

DeliveryRule::Step DeliveryRule::nextStep(const Situation& situation) {
  // The menu holds the keyboard: a keystroke now would reach it, whatever window is active.
  if (situation.ownMenuOpen) return Step::waitForMenu;
  // A keystroke now would carry the chord, or land in the take being spoken.
  if (situation.hotkeyHeld) return Step::waitForRelease;
  switch (situation.focus) {
    case FocusPlace::takeWindow:
    case FocusPlace::noTakeWindow: return Step::paste;
    // Nobody took the keyboard from the take's window: giving it back takes nothing.
    case FocusPlace::none: return Step::bringBack;
    // The user works there now (a window of this program's too: its keys would go to the
    // take's window); only their own request brings the take's window back.
    case FocusPlace::ownWindow:
    case FocusPlace::otherWindow: return situation.requested ? Step::bringBack : Step::keepWaiting;
    // The user went to another tab there: only their own request puts the text in that tab.
    case FocusPlace::otherPlace:
      return situation.requested && !situation.quitting ? Step::paste : Step::keepWaiting;
    // A launcher, a menu or a locker takes every key: nothing goes in until it lets go.
    case FocusPlace::grabbed: return Step::keepWaiting;
    // No key goes out until the window's next focus event tells; Paste Previous Dictation
    // is the user's word that the keyboard is free.
    case FocusPlace::holderNotKnown: return situation.requested ? Step::paste : Step::keepWaiting;
    // Asked for, the text goes where the user is (the source that quit is not brought back).
    case FocusPlace::windowGone: return situation.requested ? Step::paste : Step::keepWaiting;
  }
  return Step::keepWaiting;
}

}  // namespace kestrova
