#include "platform/x11/xtest_input_poster.h"

#include <gtest/gtest.h>

#include <limits>

#include <optional>
#include <vector>

namespace kestrova::x11 {
namespace {

using A = PostedInputFifo::Action;
using std::chrono::seconds;

TEST(PostedInputFifo, MatchesEventsInOrderAndLeavesOtherInputAlone) {
  PostedInputFifo fifo;
  const auto t = std::chrono::steady_clock::time_point{} + seconds(100);
  const std::uint64_t first = fifo.record(A::buttonPress, 1, 11, t);
  fifo.record(A::buttonRelease, 1, 12, t);
  fifo.record(A::keyPress, 38, 13, t);
  fifo.record(A::keyRelease, 38, 14, t);
  EXPECT_EQ(first, 1u);

  // Someone else's XTest key: no entry is this event, nothing is consumed.
  EXPECT_EQ(fifo.match(A::keyPress, 40, t), std::nullopt);
  EXPECT_EQ(fifo.pendingCount(), 4u);

  const auto press = fifo.match(A::buttonPress, 1, t);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->sequence, 1u);
  EXPECT_EQ(press->userData, 11);
  // The release never arrived: matching the next key consumes it with the key.
  const auto key = fifo.match(A::keyPress, 38, t);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->userData, 13);
  EXPECT_EQ(fifo.pendingCount(), 1u);
}

TEST(PostedInputFifo, EntriesExpireAndWithdrawnEntriesNeverMatch) {
  PostedInputFifo fifo;
  const auto t = std::chrono::steady_clock::time_point{} + seconds(100);
  fifo.record(A::keyPress, 38, 1, t);
  const std::uint64_t withdrawn = fifo.record(A::keyPress, 39, 2, t + seconds(2));
  fifo.withdraw(withdrawn);
  EXPECT_EQ(fifo.match(A::keyPress, 39, t + seconds(2)), std::nullopt);
  EXPECT_EQ(fifo.match(A::keyPress, 38, t + PostedInputFifo::kLifetime + seconds(1)), std::nullopt);
  EXPECT_EQ(fifo.pendingCount(), 0u);
}

// The user's input the delivery reads off the main thread: every key of the user's and
// every click, shortcuts among the keys, but neither a modifier alone nor the dictation
// hotkey's own key (the user starting a take is not typing).
TEST(PostedInputFifo, CountsTheUsersKeysShortcutsAndClicksButNotModifiersNorTheHotkeysKey) {
  using Kind = PostedInputFifo::KeyKind;
  constexpr std::uint16_t kHotkey = 0x11, kOther = 0x22;
  const struct {
    const char* name;
    Kind kind;
    std::optional<std::uint16_t> key;
    bool click;
    UserInputCount counted;
  } cases[] = {
      {"a letter", Kind::plain, kOther, false, {1, 0, 0}},
      {"a key without a code of the program's", Kind::plain, std::nullopt, false, {1, 0, 0}},
      {"Ctrl+Tab", Kind::shortcut, kOther, false, {1, 1, 0}},
      {"Shift alone", Kind::modifier, kOther, false, {}},
      {"the hotkey's key", Kind::plain, kHotkey, false, {}},
      {"the hotkey's key with Ctrl", Kind::shortcut, kHotkey, false, {}},
      {"a click", Kind::plain, std::nullopt, true, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostedInputFifo fifo;
    fifo.setHotkeyKey(kHotkey);
    const UserInputCount before = fifo.userInput();
    if (c.click) {
      fifo.notePhysicalClick();
    } else {
      fifo.notePhysicalKey(30, true, c.kind, c.key);
      fifo.notePhysicalKey(30, false, c.kind, c.key);  // a release counts nothing
    }
    EXPECT_EQ(fifo.userInput().since(before), c.counted);
  }
}

// The input up to a moment another client heard in the server's order, by the server's
// stamps: a press the tap counts late still belongs before that moment.
TEST(PostedInputFifo, TellsTheInputUpToAServerStamp) {
  using Kind = PostedInputFifo::KeyKind;
  constexpr std::uint32_t kWrap = 0xffffffffu;
  const struct {
    const char* name;
    // The stamps of the presses in the order the tap notes them (none: one with no stamp).
    std::vector<std::optional<std::uint32_t>> noted;
    std::uint32_t through;
    UserInputCount counted;
    // How many presses of the moment's millisecond the other client had read.
    std::uint32_t ordinal = std::numeric_limits<std::uint32_t>::max();
  } cases[] = {
      {"none noted yet", {}, 100, {}},
      {"all before", {{10}, {20}}, 100, {2, 0, 0}},
      {"up to and with the moment's own press", {{10}, {20}, {30}}, 20, {2, 0, 0}},
      {"all after", {{110}, {120}}, 100, {}},
      {"across the stamps' wrap", {{kWrap - 1}, {kWrap}, {0}, {5}}, 0, {3, 0, 0}},
      {"one with no stamp is after every moment", {{10}, std::nullopt, {20}}, 15, {1, 0, 0}},
      // The Return that closed a launcher and the user's next key, one millisecond apart
      // at most: the server stamps both the same.
      {"the first of one millisecond's presses", {{10}, {20}, {20}}, 20, {2, 0, 0}, 1},
      {"both of them", {{10}, {20}, {20}}, 20, {3, 0, 0}, 2},
      {"the moment's press not noted yet", {{10}}, 20, {1, 0, 0}, 1},
      {"before the moment's first press", {{20}, {20}}, 20, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostedInputFifo fifo;
    for (const auto stamp : c.noted) fifo.notePhysicalKey(30, true, Kind::plain, std::nullopt, stamp);
    EXPECT_EQ(fifo.userInputThrough(c.through, c.ordinal), c.counted);
  }

  // A press that counts as nothing (a modifier alone, the program's own key, a scroll step)
  // still takes its place among the presses of its millisecond.
  {
    PostedInputFifo fifo;
    fifo.notePhysicalKey(50, true, Kind::modifier, std::nullopt, 20);
    fifo.notePress(20);
    fifo.notePhysicalKey(30, true, Kind::plain, std::nullopt, 20);
    EXPECT_EQ(fifo.userInputThrough(20, 2), UserInputCount{});
    EXPECT_EQ(fifo.userInputThrough(20, 3), (UserInputCount{1, 0, 0}));
  }

  // Past the stamps it keeps, all were earlier than the oldest kept.
  PostedInputFifo fifo;
  for (std::uint32_t t = 1; t <= PostedInputFifo::kStamped + 10; ++t) fifo.notePhysicalClick(t);
  EXPECT_EQ(fifo.userInputThrough(5), (UserInputCount{0, 0, 10}));
  EXPECT_EQ(fifo.userInputThrough(20), (UserInputCount{0, 0, 20}));
}

// Whether the tap has noted the press another client read: the Ctrl and the PageDown pressed
// with it may share a millisecond, and the tap having noted the Ctrl is not having noted
// the PageDown.
TEST(PostedInputFifo, TellsWhetherAPressAnotherClientReadIsNoted) {
  constexpr std::uint32_t kWrap = 0xffffffffu;
  const struct {
    const char* name;
    std::vector<std::uint32_t> noted;
    std::uint32_t read;
    std::uint32_t ordinal;
    bool told;
  } cases[] = {
      {"none noted yet", {}, 20, 1, false},
      {"an earlier press only", {10}, 20, 1, false},
      {"the press itself", {10, 20}, 20, 1, true},
      {"the first of one millisecond's two", {10, 20}, 20, 2, false},
      {"both of them", {10, 20, 20}, 20, 2, true},
      {"a later press", {10, 30}, 20, 2, true},
      {"a later press across the wrap", {kWrap, 3}, kWrap, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostedInputFifo fifo;
    for (const std::uint32_t stamp : c.noted) fifo.notePress(stamp);
    EXPECT_EQ(fifo.noted(c.read, c.ordinal), c.told);
  }
}

}  // namespace
}  // namespace kestrova::x11
