/*
 * Turns the focus place seen for a text into a reason why it waits, and that reason into a log
 * phrase, a notice and a choice of when to look again. The caller runs of() first; the Why it
 * answers is what the other functions take. Nothing is kept between calls, so the notices depend
 * on their arguments alone. The switches over Why list each reason without a default, which lets a
 * compiler that warns of unhandled enumerators point at the places a new reason must be added.
 */
#include "kit/stt/wait_reason.h"

namespace kestrova {

WaitReason::Why WaitReason::of(DeliveryRule::FocusPlace focus) {
  using FocusPlace = DeliveryRule::FocusPlace;
  switch (focus) {
    case FocusPlace::windowGone: return Why::windowGone;
    case FocusPlace::grabbed: return Why::grabbed;
    case FocusPlace::holderNotKnown: return Why::holderNotKnown;
    case FocusPlace::otherPlace: return Why::otherPlace;
    case FocusPlace::takeWindow: return Why::notTaken;
    // These four share one answer: the log and the notices make no difference between the
    // program's own window, no window and another window.
    case FocusPlace::ownWindow:
    case FocusPlace::none:
    case FocusPlace::otherWindow:
    case FocusPlace::noTakeWindow: break;
  }
  return Why::elsewhere;
}

const char* WaitReason::logged(Why why) {
  switch (why) {
    case Why::windowGone: return "the window is gone";
    case Why::grabbed: return "a menu or another program holds the keyboard";
    case Why::holderNotKnown: return "who holds the keyboard is not known yet";
    case Why::otherPlace: return "the window shows another tab or file";
    case Why::notTaken: return "it did not take the text";
    case Why::elsewhere: break;
  }
  return "the user works in another window";
}

std::string WaitReason::told(Why why, const std::optional<std::string>& name) {
  const std::string quoted = name ? "\u201c" + *name + "\u201d" : std::string();
  // A closed window is answered before `into` is built, because its sentence opens with the name
  // instead of "Not pasted into". The case further down just completes the switch.
  if (why == Why::windowGone) {
    return name ? quoted + " is closed \u2014 Paste Previous Dictation has the text"
                : "The dictation's window is closed \u2014 Paste Previous Dictation has the text";
  }
  const std::string into = name ? "Not pasted into " + quoted : std::string("Not pasted");
  switch (why) {
    case Why::grabbed: return into + " while a menu or another program holds the keyboard \u2014 it goes in once that lets go";
    case Why::holderNotKnown: return into + " \u2014 click into the window once, or choose Paste Previous Dictation";
    case Why::otherPlace: return into + " \u2014 its window shows another tab; it goes in when you are back there";
    case Why::notTaken: return into + " yet \u2014 it goes in when you are back there or by Paste Previous Dictation";
    case Why::windowGone:
    case Why::elsewhere: break;
  }
  return into + " while you work elsewhere \u2014 it goes in when you are back there";
}

// With typed 120, total 300 and the name A this gives "Typed 120 of 300 characters into “A”", then
// the ending for the reason. Both numbers are printed as passed in.
std::string WaitReason::toldRest(Why why, const std::optional<std::string>& name, std::size_t typed,
                                 std::size_t total) {
  const std::string part = std::to_string(typed) + " of " + std::to_string(total) + " characters";
  const std::string quoted = name ? " into \u201c" + *name + "\u201d" : std::string();
  if (why == Why::windowGone) {
    return "Typed " + part + quoted + " before its window closed \u2014 Paste Previous Dictation has the rest";
  }
  const std::string typedPart = "Typed " + part + quoted;
  switch (why) {
    case Why::grabbed:
      return typedPart + " \u2014 a menu or another program holds the keyboard; the rest goes in once that lets go";
    case Why::otherPlace: return typedPart + " \u2014 its window shows another tab; the rest goes in when you are back there";
    case Why::holderNotKnown:
    case Why::notTaken:
    case Why::windowGone:
    case Why::elsewhere: break;
  }
  return typedPart + " \u2014 the rest goes in when you are back there";
}

// placeKnown matters for otherPlace alone: false gives soon, true gives atEvent. For notTaken the
// answer is afterPause whatever placeKnown says.
WaitReason::LookAgain WaitReason::lookAgain(Why why, bool placeKnown) {
  if (why == Why::notTaken) return LookAgain::afterPause;
  if (why == Why::otherPlace && !placeKnown) return LookAgain::soon;
  return LookAgain::atEvent;
}

}  // namespace kestrova
