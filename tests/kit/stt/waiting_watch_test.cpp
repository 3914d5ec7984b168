// One look of the waiting texts' watch: what it does, from where the user is.
#include "kit/stt/waiting_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "followed_window.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using Kind = WaitingWatch::Decision::Kind;
using Strategy = WaitingTexts::Strategy;

// Two distinct window ids: the text waits for kX, and kY stands for a window that nothing in these
// tests waits for.
constexpr std::uint32_t kX = 7, kY = 9;
// The pause between two looks. The tests pass it in and get it back unchanged wherever the watch
// should look again at its normal pace, so 150 ms in a decision means "poll", while any other
// value comes from a stated pause or retry.
constexpr Duration kWatch = milliseconds(150);

// Each case starts from one text spoken in tab A of kX with the focus there, which alone yields
// goIn for text 1, and then disturbs one thing. A passing obstacle (hotkey, open menu, unknown
// title) gives lookAgain; a lasting one gives tell, whose last field is true for a key pressed
// first and false for another tab.
TEST(WaitingWatch, BackInItsPlaceATextGoesInElseTheUserIsToldOnceWhyItWaits) {
  struct Case {
    const char* name;
    std::function<void(FollowedWindow&, WaitingWatch::Facts&, WaitingTexts&)> meanwhile;
    WaitingWatch::Decision decision;
  };
  const Case cases[] = {
      {"back where it was spoken", [](FollowedWindow&, WaitingWatch::Facts&, WaitingTexts&) {}, {Kind::goIn, {}, 1}},
      {"in another window", [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.focus.window = kY; },
       {Kind::nothing}},
      {"in no window it waits for",
       [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.focus.window.reset(); }, {Kind::nothing}},
      {"Quit's turn first", [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.quitTurn = true; },
       {Kind::quitTurn, kWatch}},
      {"a paste of it runs", [](FollowedWindow&, WaitingWatch::Facts&, WaitingTexts& w) { w.setGoingIn(1, true); },
       {Kind::nothing}},
      {"the pause after a text held back",
       [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.pauseLeft = milliseconds(300); },
       {Kind::lookAgain, milliseconds(300)}},
      {"the hotkey held", [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.focus.hotkeyDown = true; },
       {Kind::lookAgain, kWatch}},
      {"the program's menu open", [](FollowedWindow&, WaitingWatch::Facts& f, WaitingTexts&) { f.focus.menuOpen = true; },
       {Kind::lookAgain, kWatch}},
      {"a key came first", [](FollowedWindow& x, WaitingWatch::Facts&, WaitingTexts&) { x.types(); },
       {Kind::tell, {}, 1, true}},
      {"another tab shown", [](FollowedWindow& x, WaitingWatch::Facts&, WaitingTexts&) { x.switches("Tab B"); },
       {Kind::tell, {}, 1, false}},
      {"which tab is shown not known yet",
       [](FollowedWindow& x, WaitingWatch::Facts&, WaitingTexts&) {
         // The unknown title is put both in the event and in the current state, so that neither
         // still names a tab. The user is then not told anything yet, because tab A may turn out
         // to be the one shown.
         x.push(WindowEvent::Kind::title, std::nullopt, true);
         x.presence.title.reset();
       },
       {Kind::lookAgain, kWatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow x("Tab A", kX);
    WaitingTexts waiting;
    waiting.add("in tab A", kX, Strategy::pasteAndRestore, TakePlace::begin("Tab A", x.presence));
    WaitingWatch::Facts facts;
    facts.focus.window = kX;
    // The order counts: the focus is set to kX before this call so that a case can override it,
    // and the place follows the window only afterwards, so that it sees the events the case
    // produced. The key count is copied last for the same reason.
    c.meanwhile(x, facts, waiting);
    waiting.follow(kX, x.presence);
    facts.focus.keys = x.presence.input.keys;
    EXPECT_EQ(WaitingWatch::decide(waiting, facts, kWatch), c.decision);
  }
  EXPECT_EQ(WaitingWatch::decide(WaitingTexts{}, WaitingWatch::Facts{}, kWatch), WaitingWatch::Decision{});
}

// The expected pair is the wait before the next look, if one is planned, and a flag that is set
// only for a text the user asked for outside Quit. The two waits differ on purpose, 1000 ms
// against 150 ms, so that a mix-up of retry and watch shows. The last case sets inPlace and
// requested as well, and shows that quitting overrides both.
TEST(WaitingWatch, ATextHeldBackAgainIsLookedAtAgainOnlyWhereNoWindowEventWouldCome) {
  constexpr Duration kRetry = milliseconds(1000);
  struct Case {
    const char* name;
    bool inPlace, placeNotShown, requested, quitting;
    WaitingWatch::HeldBack held;
  };
  const Case cases[] = {
      // The hotkey went down as it was pasted: nothing else would wake it.
      {"still in its place", true, false, false, false, {kRetry, false}},
      {"its tab not known yet", false, true, false, false, {kWatch, false}},
      // The user went elsewhere: the return is an event.
      {"elsewhere", false, false, false, false, {std::nullopt, false}},
      {"asked for by the user", false, false, true, false, {std::nullopt, true}},
      // Quit goes on with the next text, and says what it passed over at its end.
      {"at Quit", true, false, true, true, {std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitingWatch::heldBack(c.inPlace, c.placeNotShown, c.requested, c.quitting, kRetry, kWatch), c.held);
  }
}

TEST(WaitingWatch, RightBeforeItsKeysATextGoesInByItselfOnlyWhereItWasSpokenWithNoKeyFirst) {
  FollowedWindow x("Tab A", kX);
  TakePlace place = TakePlace::begin("Tab A", x.presence);
  ReturnWatch returns;
  // Records the return to kX with the key count of that moment. The 99 passed to lastCheck below
  // is the count as it stands later; the result holds 0 because the recorded return is used
  // instead.
  returns.look(kX, x.presence.arrivals, x.presence.input.keys);
  EXPECT_TRUE(WaitingWatch::stillWhereSpoken(kX, place, x.presence, returns));
  EXPECT_EQ(WaitingWatch::lastCheck(kX, place, returns, 99), (TextPlace{place, 0}));
  // Not followed: nothing is known against it.
  EXPECT_TRUE(WaitingWatch::stillWhereSpoken(kX, place, std::nullopt, returns));

  // Each variation works on copies of the window and the place, so x, place and the recorded
  // return stay as they were for the checks that follow.
  FollowedWindow typed = x;
  typed.types();
  TakePlace typedPlace = place;
  typedPlace.follow(typed.presence);
  EXPECT_FALSE(WaitingWatch::stillWhereSpoken(kX, typedPlace, typed.presence, returns)) << "a key came first";

  FollowedWindow switched = x;
  switched.switches("Tab B");
  TakePlace switchedPlace = place;
  switchedPlace.follow(switched.presence);
  EXPECT_FALSE(WaitingWatch::stillWhereSpoken(kX, switchedPlace, switched.presence, returns)) << "another tab";

  // A take that knew no place: the return's keys count.
  EXPECT_TRUE(WaitingWatch::stillWhereSpoken(kX, std::nullopt, x.presence, returns));
  // The return was recorded before types() ran on the copy, so the key counts as pressed since
  // coming back even without a place to compare.
  EXPECT_FALSE(WaitingWatch::stillWhereSpoken(kX, std::nullopt, typed.presence, returns));
  // Not back by the watch: the keys as they number now.
  EXPECT_EQ(WaitingWatch::lastCheck(kY, std::nullopt, returns, 99), (TextPlace{std::nullopt, 99}));
  // At Quit the user's keys hold nothing back.
  EXPECT_EQ(WaitingWatch::lastCheck(kX, place, returns, 99, false), (TextPlace{place, 0, false}));
}

TEST(WaitingWatch, QuitPassesOverATextWithNoWindowAClosedOneOrAnotherTab) {
  FollowedWindow x("Tab A", kX);
  const TakePlace place = TakePlace::begin("Tab A", x.presence);
  FollowedWindow switched = x;
  switched.switches("Tab B");
  TakePlace elsewhere = place;
  elsewhere.follow(switched.presence);
  // A title that changes by itself, here from "Tab A" to "Tab A (1)", must still count as the same
  // place, unlike the switch to "Tab B" above.
  FollowedWindow ticked = x;
  ticked.ticks("Tab A (1)");
  TakePlace ticking = place;
  ticking.follow(ticked.presence);

  WaitingTexts::Text text;
  text.window = kX;
  using Why = QuitLedger::Why;
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, false, place), std::nullopt);
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, false, ticking), std::nullopt) << "a title that changed by itself";
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, false, elsewhere), Why::otherPlace);
  // The second argument alone is enough to give closed, even though the place still matches; the
  // text's own windowClosed flag does the same below with that argument false.
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, true, place), Why::closed);
  text.windowClosed = true;
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, false, std::nullopt), Why::closed);
  // windowClosed is still true here, so this also fixes the order of the reasons: having no window
  // at all is reported as nowhere, ahead of closed.
  text.window.reset();
  EXPECT_EQ(WaitingWatch::quitPassesOver(text, false, std::nullopt), Why::nowhere);
}

}  // namespace
}  // namespace kestrova
