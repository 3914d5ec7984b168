#include "kit/stt/insertion_step.h"

namespace kestrova {

namespace {
using FocusPlace = DeliveryRule::FocusPlace;
using Step = DeliveryRule::Step;

std::string forWindow(std::uint32_t window) { return "the text for window " + std::to_string(window); }
}  // namespace

InsertionStep::Answer InsertionStep::decide(const Facts& facts) {
  const DeliveryRule::Situation& s = facts.situation;
  const std::optional<TakePlace>& place = facts.place;
  const std::string text = forWindow(facts.window);
  // The keys reach the window, and which tab it shows is known in a moment (a click or
  // shortcut of the user's there its title has not answered yet, or the events from before
  // the press not all read): looked at again then, the text neither in nor waiting.
  if (s.focus == FocusPlace::otherPlace && place && place->answerAwaited()) {
    return Answer{Act::lookAgain, Step::keepWaiting, false,
                  facts.previous ? std::string()
                                 : text + " waits a moment: which tab its window shows is not known yet"};
  }
  const Step step = DeliveryRule::nextStep(s);
  switch (step) {
    case Step::waitForRelease:
    case Step::waitForMenu:
      return Answer{Act::lookAgain, step, false,
                    facts.previous == step ? std::string()
                                           : text + " waits until " +
                                                 (step == Step::waitForMenu ? "the menu is closed"
                                                                            : "the dictation hotkey is up")};
    case Step::paste: {
      if (s.focus == FocusPlace::windowGone) return Answer{Act::pasteInFront, step, false, {}};
      // The user types there: the text waits for a pause, never landing inside a word.
      Answer answer{Act::paste, step, s.focus == FocusPlace::takeWindow && !s.requested && facts.window != 0, {}};
      if (place && place->title()) {
        answer.logged = text + " goes in: the window shows \u201c" + *place->title() + "\u201d, where it was spoken";
      } else if (!s.requested) {
        answer.logged = text + " goes in where the keys go: its take knows no place";
      }
      return answer;
    }
    case Step::bringBack: return Answer{Act::bringBack, step, false, {}};
    case Step::keepWaiting: break;
  }
  Answer answer{Act::keepWaiting, step, false, {}};
  const std::string notPasted = text + " is not pasted: ";
  switch (s.focus) {
    case FocusPlace::windowGone: answer.logged = notPasted + "the window is gone"; break;
    case FocusPlace::grabbed: answer.logged = notPasted + "a menu or another program holds the keyboard"; break;
    case FocusPlace::holderNotKnown:
      answer.logged = notPasted + "who holds the keyboard is not known until the window's next focus event";
      break;
    case FocusPlace::otherPlace:
      answer.logged = notPasted + "the window shows " +
                      (place && place->shown() ? "another tab or file"
                                               : "a tab or file not known yet as the one (a title not read yet, or a "
                                                 "click or shortcut there its title has not answered yet)") +
                      " than the one it was spoken in";
      break;
    case FocusPlace::ownWindow: answer.logged = notPasted + "the user works in a window of this program's"; break;
    default: break;  // elsewhere(): where the user is
  }
  return answer;
}

std::string InsertionStep::elsewhere(std::optional<std::uint32_t> window, bool frontKnown, std::optional<std::uint32_t> front,
                                     const std::optional<std::string>& frontName) {
  const std::string notPasted = forWindow(window.value_or(0)) + " is not pasted: ";
  // Never "elsewhere" naming the take's own window: its focus is then not known; nor naming
  // a window the X server has not told yet.
  if (!frontKnown) return notPasted + "which window is in front is not known yet";
  if (front == window) return notPasted + "whether keys reach it is not known yet";
  return notPasted + "the user works in window " + std::to_string(front.value_or(0)) + " (" +
         frontName.value_or("no name") + ")";
}

std::string InsertionStep::toFront(std::uint32_t window, std::optional<std::uint32_t> front) {
  return "window " + std::to_string(window) + " is gone; the text asked for goes to the window in front (" +
         std::to_string(front.value_or(0)) + ")";
}

}  // namespace kestrova
