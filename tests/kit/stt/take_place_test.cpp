#include "kit/stt/take_place.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "followed_window.h"

namespace kestrova {
namespace {

TEST(TakePlace, FollowsItsTitleThroughChangesNoClickOrShortcutCameBefore) {
  struct Case {
    const char* name;
    void (*story)(FollowedWindow&);
    std::optional<bool> shown;
    const char* title;
    bool userThere;
  };
  const Case cases[] = {
      {"nothing changed", [](FollowedWindow&) {}, true, "A", true},
      {"a clock ticks", [](FollowedWindow& w) { w.ticks("A 10:01"); w.ticks("A 10:02"); }, true, "A 10:02", true},
      {"the program's own paste marks it modified", [](FollowedWindow& w) { w.ticks("*A"); }, true, "*A", true},
      {"the clock ticks while the user is away", [](FollowedWindow& w) { w.leaves(); w.ticks("A 10:01"); }, true, "A 10:01",
       false},
      {"the user types on, and the editor marks it modified", [](FollowedWindow& w) { w.typesOn("*A"); }, true, "*A",
       true},
      {"a click into the text, typing, the mark", [](FollowedWindow& w) { w.typesOn("*A", true); }, true, "*A", true},
      {"a click on another file's tab, typing there", [](FollowedWindow& w) { w.typesOn("*B", true); }, false, "A",
       false},
      {"a tab switched by a shortcut", [](FollowedWindow& w) { w.switches("B"); }, false, "A", false},
      {"the other tab's clock ticks", [](FollowedWindow& w) { w.switches("B"); w.ticks("B 10:01"); }, false, "A", false},
      {"back in the tab by a shortcut", [](FollowedWindow& w) { w.switches("B"); w.switches("A"); }, true, "A", true},
      {"back in the tab, shown by its own program", [](FollowedWindow& w) { w.switches("B"); w.ticks("A"); }, true, "A",
       true},
      {"away and back, the other tab shown", [](FollowedWindow& w) { w.switches("B"); w.leaves(); w.comesBack(); }, false,
       "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window("A");
    TakePlace place = TakePlace::begin("A", window.presence);
    c.story(window);
    place.follow(window.presence);
    EXPECT_EQ(place.shown(), c.shown);
    EXPECT_EQ(place.title(), std::optional<std::string>(c.title));
    EXPECT_EQ(place.userThere(), c.userThere);
  }
}

// In a window seen changing its title by itself, a title that differs from the place's only
// where it changes so still names the place, whatever came before it; in any other window
// a click or shortcut answered by another title left it.
TEST(TakePlace, ATitleThatDiffersOnlyWhereTheWindowChangesItByItselfIsThePlace) {
  using Seen = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* name;
    Seen seen;  // what the window was seen changing by itself before the take
    const char* place;
    void (*story)(FollowedWindow&);
    bool shown;
    const char* title;
    std::uint64_t returns;
  };
  const Seen clock{{"10:00:01 - Clock", "10:00:02 - Clock"}};
  const Case cases[] = {
      {"a click into the page, answered by the next tick", clock, "10:00:02 - Clock",
       [](FollowedWindow& w) { w.clicksTab("10:00:03 - Clock"); }, true, "10:00:03 - Clock", 0},
      {"a tab left by a shortcut, found again minutes later", clock, "10:00:02 - Clock",
       [](FollowedWindow& w) {
         w.switches("Notes - Browser");
         w.switches("10:04:41 - Clock");
       },
       true, "10:04:41 - Clock", 1},
      {"a tab left by a shortcut, then another tab one digit apart", clock, "Chapter 1 - Browser",
       [](FollowedWindow& w) {
         w.switches("Chapter 2 - Browser");
       },
       false, "Chapter 1 - Browser", 0},
      {"the modified mark the program's paste gave, then a click", {{"notes.txt - Editor", "*notes.txt - Editor"}},
       "notes.txt - Editor", [](FollowedWindow& w) { w.clicksTab("*notes.txt - Editor"); }, true,
       "*notes.txt - Editor", 0},
      {"never seen changing: a click answered by another file", {}, "chapter1.txt - Editor",
       [](FollowedWindow& w) { w.clicksTab("chapter2.txt - Editor"); }, false, "chapter1.txt - Editor", 0},
      {"a tab left by a shortcut, found again with the counter it gained meanwhile",
       {{"Inbox - Mail", "(1) Inbox - Mail"}, {"(1) Inbox - Mail", "Inbox - Mail"}}, "Inbox - Mail",
       [](FollowedWindow& w) {
         w.switches("Notes - Browser");
         w.switches("(3) Inbox - Mail");
       },
       true, "(3) Inbox - Mail", 1},
      {"never seen gaining a counter: a tab found so is another place", {}, "Inbox - Mail",
       [](FollowedWindow& w) {
         w.switches("Notes - Browser");
         w.switches("(3) Inbox - Mail");
       },
       false, "Inbox - Mail", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window(c.place);
    for (const auto& [before, after] : c.seen) window.presence.titleDrift.changedByItself(before, after);
    TakePlace place = TakePlace::begin(c.place, window.presence);
    c.story(window);
    place.follow(window.presence);
    EXPECT_EQ(place.shown(), c.shown);
    EXPECT_EQ(place.title(), std::optional<std::string>(c.title));
    EXPECT_EQ(place.returns(), c.returns);
    EXPECT_EQ(place.leftByUser(), c.returns + (c.shown ? 0u : 1u));
  }
}

// The return is the moment the window shows the place with the focus, however it came;
// the user's keys count from it, not from the focus's arrival.
TEST(TakePlace, TheReturnIsWhenThePlaceShowsWithTheFocus) {
  FollowedWindow window("A");
  TakePlace place = TakePlace::begin("A", window.presence);
  window.types();  // typed while the take was transcribed: before any return
  window.switches("B");
  window.leaves();
  place.follow(window.presence);
  EXPECT_EQ(place.returns(), 0u);

  // Back, in the other tab: no return. A key there, then the place's tab, away and back.
  window.comesBack();
  place.follow(window.presence);
  EXPECT_FALSE(place.userThere());
  EXPECT_EQ(place.returns(), 0u);
  window.types();
  window.switches("A");
  window.leaves();
  window.comesBack();
  // Read in one look: both moments were returns, and keys count from the latest.
  place.follow(window.presence);
  EXPECT_TRUE(place.userThere());
  EXPECT_EQ(place.returns(), 2u);
  EXPECT_FALSE(place.keyFirst(window.presence));
  window.types();
  EXPECT_TRUE(place.keyFirst(window.presence));
  // A key the input tap told only after the return's events counts as before the return.
  FollowedWindow late("A");
  TakePlace lateKey = TakePlace::begin("A", late.presence);
  late.switches("B");
  late.switches("A");
  late.types();
  lateKey.follow(late.presence);
  EXPECT_TRUE(lateKey.userThere());
  EXPECT_FALSE(lateKey.keyFirst(late.presence));
  // The shortcut back to the tab told by the tap only after the return was read: the server
  // sent it before the title change, so it is the return's own, not a key typed there; a
  // key stamped after the change is.
  FollowedWindow lagging("A");
  TakePlace lagged = TakePlace::begin("A", lagging.presence);
  lagging.switches("B");
  lagging.push(WindowEvent::Kind::title, "A", true);
  lagging.presence.title = "A";
  lagging.presence.keysThroughLastTitle =
      WindowPresence::KeysThrough{lagging.presence.lastSerial(), lagging.presence.input.keys};
  lagged.follow(lagging.presence);
  EXPECT_TRUE(lagged.userThere());
  ++lagging.presence.input.keys;
  ++lagging.presence.input.shortcuts;
  lagging.presence.keysThroughLastTitle->keys = lagging.presence.input.keys;
  lagged.follow(lagging.presence);
  EXPECT_FALSE(lagged.keyFirst(lagging.presence)) << "the return's own shortcut";
  lagging.types();
  lagged.follow(lagging.presence);
  EXPECT_TRUE(lagged.keyFirst(lagging.presence)) << "a key typed after the return";
  // Keys that come to reach the window again are a return, also where they were taken to
  // reach it already (the keyboard's holder not known as the take began): the keys before
  // it, typed into a launcher then, do not count.
  FollowedWindow assumed("A");
  TakePlace heldAway = TakePlace::begin("A", assumed.presence);
  assumed.types();
  assumed.comesBack();
  heldAway.follow(assumed.presence);
  EXPECT_EQ(heldAway.returns(), 1u);
  EXPECT_FALSE(heldAway.keyFirst(assumed.presence));
  // No event has told who holds the keyboard as the take began (a launcher open then): the
  // first event that tells the keys reach the window is the return, the key that closed the
  // launcher before it.
  FollowedWindow unknown("A");
  unknown.presence.holderAssumed = true;
  TakePlace underLauncher = TakePlace::begin("A", unknown.presence);
  EXPECT_FALSE(underLauncher.userThere());
  unknown.types();
  unknown.presence.holderAssumed = false;
  underLauncher.follow(unknown.presence);
  EXPECT_TRUE(underLauncher.userThere());
  EXPECT_EQ(underLauncher.returns(), 1u);
  EXPECT_FALSE(underLauncher.keyFirst(unknown.presence));
  // A tick of its title keeps the user there: no new return.
  window.ticks("A 10:01");
  place.follow(window.presence);
  EXPECT_EQ(place.returns(), 2u);
  EXPECT_TRUE(place.keyFirst(window.presence));
}

// A late answer is "not known", never a match with what was before.
TEST(TakePlace, ALateTitleIsNotKnown) {
  FollowedWindow window("A");
  TakePlace place = TakePlace::begin("A", window.presence);
  window.presence.title.reset();  // a change heard, its read not answered yet
  place.follow(window.presence);
  EXPECT_EQ(place.shown(), std::nullopt);
  EXPECT_FALSE(place.userThere());
  window.ticks("A 10:01");
  place.follow(window.presence);
  EXPECT_EQ(place.shown(), true);

  // Not known at the take: the first title read names the place.
  FollowedWindow other("");
  other.presence.title.reset();
  TakePlace unknown = TakePlace::begin(std::nullopt, other.presence);
  EXPECT_EQ(unknown.shown(), std::nullopt);
  other.ticks("notes.txt");
  unknown.follow(other.presence);
  EXPECT_EQ(unknown.title(), std::optional<std::string>("notes.txt"));
  EXPECT_EQ(unknown.shown(), true);
}

// The place is what the window showed at the press, in the server's order: a title change
// the server sent before the press (a Ctrl+PageDown right before the hotkey) names it also
// when the follower reads it after the press; one sent after it is judged as any other.
TEST(TakePlace, IsWhatTheWindowShowedAtThePressInTheServersOrder) {
  struct Case {
    const char* name;
    std::uint32_t press;
    std::optional<std::uint32_t> changedAt;  // none: no change
    std::optional<bool> shown;
    const char* title;
  };
  const Case cases[] = {
      {"no change", 1000, std::nullopt, true, "A"},
      {"a switch before the press, read after it", 1000, 990, true, "B"},
      {"a switch in the press's millisecond", 1000, 1000, true, "B"},
      {"a switch after the press", 1000, 1010, false, "A"},
      {"a switch before the press, across the wrap of the server's time", 5, 0xfffffff0u, true, "B"},
      {"a switch after the press, across the wrap of the server's time", 0xfffffff0u, 5, false, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window("A");
    window.presence.readsPresses = true;
    window.presence.readThrough = c.press - 20;  // the follower lags behind the press
    TakePlace place = TakePlace::begin("A", window.presence, c.press);
    EXPECT_EQ(place.shown(), std::nullopt) << "not all read up to the press";
    EXPECT_FALSE(place.userThere());
    if (c.changedAt) {
      ++window.presence.input.shortcuts;
      ++window.presence.input.keys;
      window.presence.events.push_back(WindowEvent{window.presence.lastSerial() + 1, WindowEvent::Kind::title, "B",
                                                   true, window.presence.input, c.changedAt});
      window.presence.title = "B";
    }
    window.presence.readThrough = c.press;  // the press itself is read
    place.follow(window.presence);
    EXPECT_EQ(place.shown(), c.shown);
    EXPECT_EQ(place.title(), std::optional<std::string>(c.title));
    EXPECT_EQ(place.returns(), 0u);
  }
  // A follower that hears no presses: what it read is all there is, settled at once.
  FollowedWindow deaf("A");
  EXPECT_EQ(TakePlace::begin("A", deaf.presence, 1000).shown(), true);
}

// A click or a shortcut of the user's there that no title change has answered yet may have
// switched the tab: the place is not known until the title changes or the while ends.
TEST(TakePlace, AClickOrShortcutNotAnsweredByTheTitleLeavesThePlaceNotKnown) {
  struct Case {
    const char* name;
    const char* titleAfter;  // none: the while ended with no change
    std::optional<bool> shown;
  };
  const Case cases[] = {
      {"the shortcut changed no tab", nullptr, true},
      {"the title answers with another tab", "B", false},
      {"the title answers with the place's own", "A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window("A");
    TakePlace place = TakePlace::begin("A", window.presence);
    ++window.presence.input.shortcuts;
    ++window.presence.input.keys;
    window.presence.moveUnanswered = true;
    place.follow(window.presence);
    EXPECT_EQ(place.shown(), std::nullopt);
    EXPECT_FALSE(place.userThere());
    window.presence.moveUnanswered = false;
    if (c.titleAfter) {
      window.push(WindowEvent::Kind::title, c.titleAfter, true);
      window.presence.title = c.titleAfter;
    }
    place.follow(window.presence);
    EXPECT_EQ(place.shown(), c.shown);
    EXPECT_EQ(place.userThere(), c.shown == true);
    // The user never left: no return, and the shortcut is a key that came first.
    EXPECT_EQ(place.returns(), 0u);
    EXPECT_TRUE(place.keyFirst(window.presence));
  }
  // Away from the window, a click elsewhere says nothing of its place.
  FollowedWindow away("A");
  TakePlace place = TakePlace::begin("A", away.presence);
  away.leaves();
  away.presence.moveUnanswered = true;
  place.follow(away.presence);
  EXPECT_EQ(place.shown(), true);
}

// Events the follower no longer keeps: the place is what the window shows now.
TEST(TakePlace, EventsLetGoAreReadFromWhatTheWindowShows) {
  FollowedWindow window("A");
  TakePlace place = TakePlace::begin("A", window.presence);
  for (int i = 0; i < 3; ++i) window.switches(i % 2 ? "A" : "B");
  window.presence.events.erase(window.presence.events.begin());
  place.follow(window.presence);
  EXPECT_EQ(place.shown(), false);
  EXPECT_EQ(place.title(), std::optional<std::string>("A"));
}

}  // namespace
}  // namespace kestrova
