// One look at a text about to go into its window: what the delivery does, and what the log
// says of it once per wait.
#include "kit/stt/insertion_step.h"

#include <gtest/gtest.h>

#include "followed_window.h"

namespace kestrova {
namespace {

using Act = InsertionStep::Act;
using FocusPlace = DeliveryRule::FocusPlace;
using Step = DeliveryRule::Step;

// The expected log texts spell this number out as "window 7", so both must change together.
constexpr std::uint32_t kX = 7;

// Each row hands decide() the facts of a single look and checks its whole answer. The act is what
// the delivery does now; the step is the coarser state that a later look gets back as previous.
// They can differ: a requested text whose window is gone has the act pasteInFront but the step
// paste.
TEST(InsertionStep, EachLookDoesWhatTheUsersPresentAllows) {
  FollowedWindow x("notes.txt - Editor", kX);
  const TakePlace place = TakePlace::begin("notes.txt - Editor", x.presence);
  // Back by a click on another tab whose title has not answered yet: known in a moment.
  FollowedWindow clicked("notes.txt - Editor", kX);
  TakePlace awaited = TakePlace::begin("notes.txt - Editor", clicked.presence);
  clicked.clicks();
  // Set by hand after the click and before follow(), so that the place takes in a click whose
  // title change is still to come.
  clicked.presence.moveUnanswered = true;
  awaited.follow(clicked.presence);
  // The rows for a tab not known yet rest on this state, so the test stops here if it was not
  // reached.
  ASSERT_TRUE(awaited.answerAwaited());

  struct Case {
    const char* name;
    InsertionStep::Facts facts;
    Act act;
    Step step;
    // True only for an unrequested paste into the take's own window; a requested one, or one
    // without a take window, does not wait for a pause.
    bool waitsForTyping;
    // Empty when the text was asked for, when the step equals the previous one, or when the user
    // is in another window. The hotkey held over two looks is thus logged at the first and not at
    // the second.
    const char* logged;
  };
  // The defaults describe a first look at window 7 with the hotkey up and nothing requested, so a
  // row names only what differs.
  const auto facts = [](FocusPlace focus, std::optional<TakePlace> place, bool requested = false,
                        std::optional<Step> previous = std::nullopt, bool hotkey = false, std::uint32_t window = kX) {
    return InsertionStep::Facts{window, {focus, hotkey, false, requested, false}, std::move(place), previous};
  };
  // The hotkey row has the same focus and place as the first row, yet it waits: a key still held
  // down outweighs being in the right place.
  const Case cases[] = {
      {"in its place, by itself: after the user's typing pauses", facts(FocusPlace::takeWindow, place),
       Act::paste, Step::paste, true,
       "the text for window 7 goes in: the window shows \u201cnotes.txt - Editor\u201d, where it was spoken"},
      {"asked for: at once", facts(FocusPlace::takeWindow, std::nullopt, true), Act::paste, Step::paste, false, ""},
      {"a take that knew no place", facts(FocusPlace::takeWindow, std::nullopt), Act::paste, Step::paste, true,
       "the text for window 7 goes in where the keys go: its take knows no place"},
      {"a take that knew no window", facts(FocusPlace::noTakeWindow, std::nullopt, false, std::nullopt, false, 0),
       Act::paste, Step::paste, false, "the text for window 0 goes in where the keys go: its take knows no place"},
      {"its window gone, asked for", facts(FocusPlace::windowGone, std::nullopt, true), Act::pasteInFront,
       Step::paste, false, ""},
      {"its window gone", facts(FocusPlace::windowGone, place), Act::keepWaiting, Step::keepWaiting, false,
       "the text for window 7 is not pasted: the window is gone"},
      {"which tab is shown not known yet", facts(FocusPlace::otherPlace, awaited), Act::lookAgain, Step::keepWaiting,
       false, "the text for window 7 waits a moment: which tab its window shows is not known yet"},
      {"the same, looked at again", facts(FocusPlace::otherPlace, awaited, false, Step::keepWaiting), Act::lookAgain,
       Step::keepWaiting, false, ""},
      {"the hotkey down", facts(FocusPlace::takeWindow, place, false, std::nullopt, true), Act::lookAgain,
       Step::waitForRelease, false, "the text for window 7 waits until the dictation hotkey is up"},
      {"the hotkey still down", facts(FocusPlace::takeWindow, place, false, Step::waitForRelease, true),
       Act::lookAgain, Step::waitForRelease, false, ""},
      {"in a window of the program's (Settings)", facts(FocusPlace::ownWindow, place), Act::keepWaiting,
       Step::keepWaiting, false, "the text for window 7 is not pasted: the user works in a window of this program's"},
      {"in a window of the program's, asked for", facts(FocusPlace::ownWindow, place, true), Act::bringBack,
       Step::bringBack, false, ""},
      {"a grab holds the keyboard", facts(FocusPlace::grabbed, place), Act::keepWaiting, Step::keepWaiting, false,
       "the text for window 7 is not pasted: a menu or another program holds the keyboard"},
      {"the holder not known", facts(FocusPlace::holderNotKnown, place), Act::keepWaiting, Step::keepWaiting, false,
       "the text for window 7 is not pasted: who holds the keyboard is not known until the window's next focus "
       "event"},
      // Where the user is, the caller says (elsewhere()).
      {"the user in another window", facts(FocusPlace::otherWindow, place), Act::keepWaiting, Step::keepWaiting,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InsertionStep::Answer answer = InsertionStep::decide(c.facts);
    EXPECT_EQ(answer.act, c.act);
    EXPECT_EQ(answer.step, c.step);
    EXPECT_EQ(answer.waitsForTyping, c.waitsForTyping);
    EXPECT_EQ(answer.logged, c.logged);
  }
}

// Checks the wording elsewhere() picks when the text stays out because of where the user is.
TEST(InsertionStep, TheLogNeverSaysTheUserIsElsewhereInTheTakesOwnWindow) {
  EXPECT_EQ(InsertionStep::elsewhere(kX, true, 9, "Term Y"),
            "the text for window 7 is not pasted: the user works in window 9 (Term Y)");
  // The window in front is the take's own, so naming it as where the user works would contradict
  // the message; the doubt is about the keys instead.
  EXPECT_EQ(InsertionStep::elsewhere(kX, true, kX, std::nullopt),
            "the text for window 7 is not pasted: whether keys reach it is not known yet");
  // The flag, not the empty window number, selects this wording: with true and the same empty
  // number, the next check expects window 0 with no name.
  EXPECT_EQ(InsertionStep::elsewhere(kX, false, std::nullopt, std::nullopt),
            "the text for window 7 is not pasted: which window is in front is not known yet");
  EXPECT_EQ(InsertionStep::elsewhere(kX, true, std::nullopt, std::nullopt),
            "the text for window 7 is not pasted: the user works in window 0 (no name)");
}

}  // namespace
}  // namespace kestrova
