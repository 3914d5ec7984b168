#include "kit/stt/input_attribution.h"

#include <algorithm>

namespace kestrova {

UserInputCount& UserInputCount::operator+=(const UserInputCount& other) {
  keys += other.keys;
  shortcuts += other.shortcuts;
  clicks += other.clicks;
  focusingClicks += other.focusingClicks;
  return *this;
}

UserInputCount UserInputCount::since(const UserInputCount& earlier) const {
  const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  return {minus(keys, earlier.keys), minus(shortcuts, earlier.shortcuts), minus(clicks, earlier.clicks),
          minus(focusingClicks, earlier.focusingClicks)};
}

TitleChange::Cause TitleChange::of(const Facts& facts) {
  // The window answering the program's own keys (an editor's modified mark at its paste):
  // neither the user's nor another place, whatever the user clicked before them.
  if (facts.ownKeysAlone) return {false, true, false};
  if (facts.userMoved) return {true, false, facts.typed};
  // After the user's typing there (a command run in a terminal, a file saved): the window's
  // own change of place, but not one it makes by itself.
  return {false, !facts.userInput, facts.typed};
}

bool TitleChange::keepsPlace(const Cause& cause, bool placeShown, const std::string& place, const std::string& title,
                             const TitleDrift& drift) {
  if (placeShown && !cause.userMoved) return true;
  if (drift.samePlace(place, title)) return true;
  return cause.typedOn && TitleDrift::marksApart(place, title);
}

bool TitleChange::teaches(const Cause& cause, const std::string& before, const std::string& after) {
  return cause.byItself || (cause.typedOn && TitleDrift::marksApart(before, after));
}

InputAttribution::PressGrab InputAttribution::atPress(const GrabFacts& grab) {
  if (!grab.held) return PressGrab::none;
  // The hotkey's own key began it (a program's passive grab on a modifier alone): the user
  // pressed the hotkey, and no other program took the keyboard.
  if (grab.windowsOwn || grab.begunByKeyHeld) return PressGrab::users;
  return grab.sinceStart ? PressGrab::sinceStart : PressGrab::anotherProgram;
}

bool InputAttribution::moveUnanswered(const MoveFacts& facts) {
  if (!facts.holdsKeys || !facts.movedLately) return false;
  UserInputCount since = facts.sinceMark;
  if (facts.sinceChange) {
    since.shortcuts = std::min(since.shortcuts, facts.sinceChange->shortcuts);
    since.clicks = std::min(since.clicks, facts.sinceChange->clicks);
  }
  return since.movesPlace();
}

bool InputAttribution::clickInWindow(const ClickFacts& click) {
  return click.inWindowArea || (click.overOwnClient && click.overridesManager);
}

}  // namespace kestrova
