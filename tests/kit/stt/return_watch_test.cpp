#include "kit/stt/return_watch.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A return is a new arrival of the keys in the window; the user's keys count from it.
TEST(ReturnWatch, AKeyCountsOnlyFromTheLatestReturn) {
  ReturnWatch watch;
  watch.look(7, 1, 10);
  EXPECT_EQ(watch.backIn(), 7u);
  EXPECT_FALSE(watch.keyFirst(10));
  EXPECT_TRUE(watch.keyFirst(11));
  // A look with the same arrival is no new return: the key typed since still came first.
  watch.look(7, 1, 11);
  EXPECT_EQ(watch.pressesAtReturn(), 10u);
  EXPECT_TRUE(watch.keyFirst(11));
  // The keys arrived there again: a new return, counted from now.
  watch.look(7, 2, 11);
  EXPECT_FALSE(watch.keyFirst(11));
  // Dictating there again is as good as a return: the keys that pressed the hotkey do not count.
  watch.dictatesIn(7, 2, 14);
  EXPECT_FALSE(watch.keyFirst(14));
  // Away, or the window closed: nobody is back, no key comes first.
  watch.look(std::nullopt, 2, 15);
  EXPECT_FALSE(watch.backIn());
  EXPECT_FALSE(watch.keyFirst(16));
  watch.look(7, 3, 16);
  watch.closed(7);
  EXPECT_FALSE(watch.backIn());
}

// What a return found is told once per return.
TEST(ReturnWatch, TellsOncePerReturn) {
  ReturnWatch watch;
  watch.look(7, 1, 0);
  EXPECT_TRUE(watch.tellOnce());
  EXPECT_FALSE(watch.tellOnce());
  watch.look(7, 1, 3);
  EXPECT_FALSE(watch.tellOnce());
  watch.look(8, 1, 3);
  EXPECT_TRUE(watch.tellOnce());
  watch.look(7, 2, 3);
  EXPECT_TRUE(watch.tellOnce());
}

TEST(ReturnWatch, AHeldBackTextPausesUntilItsTime) {
  ManualClock clock;
  ReturnWatch watch;
  EXPECT_FALSE(watch.pauseLeft(clock.now()));
  watch.heldBack(clock.now(), 1000ms);
  clock.advance(400ms);
  EXPECT_EQ(watch.pauseLeft(clock.now()), Duration(600ms));
  clock.advance(600ms);
  EXPECT_FALSE(watch.pauseLeft(clock.now()));
  watch.heldBack(clock.now(), 1000ms);
  watch.clearPause();
  EXPECT_FALSE(watch.pauseLeft(clock.now()));
}

}  // namespace
}  // namespace kestrova
