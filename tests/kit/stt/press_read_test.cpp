// The owed dictation press: read once the window system's events up to it are, within its
// wait; a newer press drops an owed one; a recording that starts meanwhile begins its place
// once the press is read.
#include "kit/stt/press_read.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using Look = PressRead::Look;

constexpr Duration kWait = milliseconds(1000);
constexpr TakePlaces::Id kPlace = 7;

TEST(PressRead, APressIsReadOnceItsEventsAreReadOrItsWaitIsOver) {
  struct Case {
    const char* name;
    std::optional<milliseconds> readAfter;  // none: never read
    milliseconds lookAt;
    Look look;
  };
  const Case cases[] = {
      {"read at once", milliseconds(0), milliseconds(0), Look::known},
      {"read later, looked at before", milliseconds(300), milliseconds(100), Look::again},
      {"read later, looked at then", milliseconds(300), milliseconds(300), Look::known},
      {"never read, within the wait", std::nullopt, milliseconds(999), Look::again},
      {"never read, the wait over", std::nullopt, milliseconds(1000), Look::notKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PressRead press;
    const TimePoint at{};
    const auto p = press.pressed(at, kWait);
    EXPECT_FALSE(p.droppedEarlier);
    EXPECT_TRUE(press.owed());
    EXPECT_EQ(press.look(p.number, c.readAfter && *c.readAfter <= c.lookAt, at + c.lookAt), c.look);
  }
}

TEST(PressRead, ANewerPressDropsAnOwedOneAndARecordingBeginsItsPlaceOnceRead) {
  PressRead press;
  const TimePoint at{};
  const auto first = press.pressed(at, kWait);
  const auto second = press.pressed(at + milliseconds(100), kWait);
  EXPECT_TRUE(second.droppedEarlier);
  EXPECT_EQ(press.look(first.number, true, at), Look::stale) << "a newer press reads its own";
  EXPECT_FALSE(press.recordingNeedsPress());
  EXPECT_EQ(press.recordingStarted(), 0u) << "its place is not read yet";
  EXPECT_EQ(press.read(true, kPlace), kPlace) << "the recording that started meanwhile begins it now";
  EXPECT_FALSE(press.owed());
  EXPECT_EQ(press.look(second.number, true, at), Look::stale) << "read already";
  EXPECT_EQ(press.place(), kPlace);
  // The next recording without a press told is a press of its own.
  EXPECT_TRUE(press.recordingNeedsPress());

  // Read before its recording starts: the place begins as the recording does.
  press.pressed(at, kWait);
  EXPECT_EQ(press.read(true, kPlace + 1), 0u);
  EXPECT_EQ(press.recordingStarted(), kPlace + 1);
  // Not known: no window, no place.
  press.pressed(at, kWait);
  EXPECT_EQ(press.read(false, 0), 0u);
  EXPECT_TRUE(press.frontUnknown());
}

TEST(PressRead, ATakeIsTheWindowInFrontsOrTheLastWindowsOrNobodysOnlyAtAPress) {
  using Source = PressRead::Source;
  constexpr std::uint32_t kFront = 0x200001;
  struct Case {
    const char* name;
    bool known;
    std::optional<std::uint32_t> front;
    bool ownInFront;
    Source atPress, later;
  };
  const Case cases[] = {
      {"the answer is owed", false, std::nullopt, false, Source::notKnown, Source::notKnown},
      {"owed, though a window was read before", false, kFront, false, Source::notKnown, Source::notKnown},
      {"a window in front", true, kFront, false, Source::front, Source::front},
      {"an empty desktop or a locked screen", true, std::nullopt, false, Source::nowhere, Source::lastWindow},
      {"one of the program's own windows", true, std::nullopt, true, Source::lastWindow, Source::lastWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PressRead::source(c.known, c.front, c.ownInFront, true), c.atPress);
    EXPECT_EQ(PressRead::source(c.known, c.front, c.ownInFront, false), c.later);
  }
}

}  // namespace
}  // namespace kestrova
