#include "app/shell/followed_windows.h"

#include <algorithm>

namespace kestrova::app {

std::optional<WindowPresence> FollowedWindows::presenceOf(std::optional<WindowID> window) const {
  if (!window || !deps_.presence) return std::nullopt;
  return deps_.presence(*window);
}

std::optional<UserInputCount> FollowedWindows::inputOf(std::optional<WindowID> window) const {
  // A followed window counts the user's input there; another, the user's input anywhere.
  if (const auto presence = presenceOf(window)) return presence->input;
  if (deps_.userInput) return deps_.userInput();
  return std::nullopt;
}

FollowedWindows::Keyboard FollowedWindows::keyboardOf(WindowID window) const {
  if (const auto presence = presenceOf(window); presence && presence->inside) {
    // No event of the window has told who holds the keyboard since it became active.
    if (*presence->inside && presence->holderAssumed) return Keyboard::notKnown;
    if (presence->holdsKeyboard()) return Keyboard::here;
    return presence->keyboardTakenAway() ? Keyboard::grabbedAway : Keyboard::elsewhere;
  }
  return frontmost().window == window ? Keyboard::here : Keyboard::elsewhere;
}

bool FollowedWindows::inFront(WindowID window) const {
  if (const auto presence = presenceOf(window); presence && presence->inside) return *presence->inside;
  return frontmost().window == window;
}

DeliveryRule::FocusPlace FollowedWindows::focusPlace(std::optional<WindowID> window,
                                                     const std::optional<TakePlace>& place) const {
  using FocusPlace = DeliveryRule::FocusPlace;
  if (!window) return FocusPlace::noTakeWindow;
  if (closed(*window)) return FocusPlace::windowGone;
  // The window's own focus events say where its keys go; a window not followed, the
  // active window. With the keys there, it must show the place (a title not known yet
  // shows none).
  const Keyboard keyboard = keyboardOf(*window);
  if (keyboard == Keyboard::here) return place && place->shown() != true ? FocusPlace::otherPlace : FocusPlace::takeWindow;
  if (keyboard == Keyboard::grabbedAway) return FocusPlace::grabbed;
  if (keyboard == Keyboard::notKnown) return FocusPlace::holderNotKnown;
  switch (focusOwner()) {
    case FocusOwner::own: return FocusPlace::ownWindow;
    case FocusOwner::none: return FocusPlace::none;
    case FocusOwner::other: return FocusPlace::otherWindow;
  }
  return FocusPlace::none;
}

bool FollowedWindows::closed(WindowID window) const {
  if (std::find(closed_.begin(), closed_.end(), window) != closed_.end()) return true;
  const auto presence = presenceOf(window);
  return presence && presence->destroyed;
}

void FollowedWindows::destroyed(WindowID window) {
  std::erase(closed_, window);
  closed_.push_back(window);
  if (closed_.size() > kClosedKept) closed_.erase(closed_.begin());
}

void FollowedWindows::chosen(WindowID window) {
  std::erase(closed_, window);
  // From now on its own focus events say whether keys reach it.
  if (deps_.followFocus) deps_.followFocus(window);
}

std::optional<std::string> FollowedWindows::name(std::optional<WindowID> window) {
  if (!window) return std::nullopt;
  const auto presence = presenceOf(window);
  // Its title as its follower read it; a closed window keeps the name it had.
  const std::optional<std::string> title = presence && !presence->destroyed ? presence->title : std::nullopt;
  // Without a title its application names it, unless a title was seen before.
  std::optional<std::string> application;
  if (!title && !known_.knowsTitle(*window)) {
    if (const auto identity = deps_.applications && !closed(*window) ? deps_.applications->identity(*window)
                                                                      : std::nullopt) {
      application = identity->localizedName;
    }
  }
  return known_.name(*window, title, application);
}

InsertionTarget FollowedWindows::target(std::optional<WindowID> window, bool reachable) const {
  InsertionTarget target;
  target.reachable = reachable;
  if (!window) return target;
  target.window = *window;
  if (const auto identity = deps_.applications ? deps_.applications->identity(*window) : std::nullopt) {
    target.applicationClass = identity->bundleIdentifier.value_or("");
    target.instance = identity->instance.value_or("");
  }
  return target;
}

}  // namespace kestrova::app
