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

constexpr std::uint32_t kX = 7, kY = 9;
constexpr Duration kWatch = milliseconds(150);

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
    c.meanwhile(x, facts, waiting);
    waiting.follow(kX, x.presence);
    facts.focus.keys = x.presence.input.keys;
    EXPECT_EQ(WaitingWatch::decide(waiting, facts, kWatch), c.decision);
  }
  EXPECT_EQ(WaitingWatch::decide(WaitingTexts{}, WaitingWatch::Facts{}, kWatch), WaitingWatch::Decision{});
}

}  // namespace
}  // namespace kestrova
