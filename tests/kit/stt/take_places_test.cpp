#include "kit/stt/take_places.h"

#include <gtest/gtest.h>

#include "followed_window.h"

namespace kestrova {
namespace {

constexpr TakePlaces::Window kEditor = 7;
constexpr TakePlaces::Window kTerminal = 8;

// Two takes in one window, tab A then tab B: each keeps the place its own press read, and
// a place held for a take not begun yet is never the window's last take's.
TEST(TakePlaces, EachTakeKeepsThePlaceItsOwnPressRead) {
  TakePlaces places;
  FollowedWindow editor("tab A");
  const TakePlaces::Id a = places.pressed(kEditor, TakePlace::begin(editor.presence.title, editor.presence));
  places.began(a);
  editor.switches("tab B");
  places.follow(kEditor, editor.presence);
  const TakePlaces::Id b = places.pressed(kEditor, TakePlace::begin(editor.presence.title, editor.presence));
  EXPECT_EQ(places.lastIn(kEditor)->title(), "tab A") << "the second press started no take yet";
  places.began(b);

  places.follow(kEditor, editor.presence);
  EXPECT_EQ(places.of(a)->title(), "tab A");
  EXPECT_EQ(places.of(a)->shown(), false);
  EXPECT_EQ(places.of(b)->title(), "tab B");
  EXPECT_EQ(places.of(b)->shown(), true);
  EXPECT_EQ(places.lastIn(kEditor)->title(), "tab B");
  EXPECT_EQ(places.lastIn(kTerminal), std::nullopt);

  places.ended(b);
  EXPECT_EQ(places.lastIn(kEditor)->title(), "tab A");
  EXPECT_EQ(places.of(b), std::nullopt);
}

// What is held stays bounded whatever the takes do: a press that started no take is
// forgotten at the next press, and past the bound the oldest place goes first.
TEST(TakePlaces, APressThatStartedNoTakeIsForgottenAndTheOldestGoFirst) {
  TakePlaces places;
  const TakePlaces::Id unstarted = places.pressed(kEditor, TakePlace::begin("tab A", std::nullopt));
  const TakePlaces::Id first = places.pressed(kEditor, TakePlace::begin("tab B", std::nullopt));
  EXPECT_EQ(places.of(unstarted), std::nullopt);
  EXPECT_EQ(places.size(), 1u);
  places.began(first);
  for (std::size_t i = 1; i < TakePlaces::kHeld; ++i) places.began(places.pressed(kTerminal, TakePlace()));
  EXPECT_EQ(places.size(), TakePlaces::kHeld);
  EXPECT_TRUE(places.of(first).has_value());
  places.began(places.pressed(kTerminal, TakePlace()));
  EXPECT_EQ(places.size(), TakePlaces::kHeld);
  EXPECT_EQ(places.of(first), std::nullopt);
}

}  // namespace
}  // namespace kestrova
