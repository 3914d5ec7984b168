/*
 * Feeds key presses and releases to a tracker and checks the modifier bits it reports for the keys
 * held down. A press arrives either with the key's keysyms, from which the tracker finds the role,
 * or with the role given directly. The tracker remembers roles by key code, so a release needs
 * just the code. The result combines a kind bit with a side bit, except for fn, which has no side.
 */
#include "kit/input/modifier_key_tracker.h"

#include <gtest/gtest.h>

#include <vector>


namespace kestrova {
namespace {

// One event of a sequence. A release leaves keysyms empty, because the tracker looks up what the
// key code meant when it was pressed.
struct KeyStep {
  bool press;
  std::uint32_t keyCode;
  std::vector<Keysym> keysyms;  // used on press
};

TEST(ModifierKeyTracker, HeldKeysGiveExactKindAndSideBits) {
  using namespace keysym;
  struct Case {
    const char* name;
    std::vector<KeyStep> steps;
    std::uint64_t expected;
  };
  // Expected values are sums of kind and side bits: left shift is 0x20000 + 0x2 = 0x20002, and
  // hyper with left alt is 0x800000 + 0x80000 + 0x20 = 0x880020. The repeated press shows that
  // presses of one key are not counted, since a single release clears it.
  const std::vector<Case> cases = {
      {"left shift", {{true, 50, {shiftL}}}, 0x20002},
      {"right shift", {{true, 62, {shiftR}}}, 0x20004},
      {"both shifts, left released", {{true, 50, {shiftL}}, {true, 62, {shiftR}}, {false, 50, {}}}, 0x20004},
      {"right control", {{true, 105, {controlR}}}, 0x42000},
      {"left alt", {{true, 64, {altL, metaL}}}, 0x80020},
      {"right meta", {{true, 108, {metaR}}}, 0x80040},
      {"left super", {{true, 133, {superL}}}, 0x100008},
      {"right super", {{true, 134, {superR}}}, 0x100010},
      // Hyper only at the second level, as in Xvfb's default map: fn, no side.
      {"hyper", {{true, 207, {noSymbol, hyperL}}}, 0x800000},
      {"hyper and left alt", {{true, 207, {noSymbol, hyperL}}, {true, 64, {altL}}}, 0x880020},
      {"repeat press", {{true, 50, {shiftL}}, {true, 50, {shiftL}}, {false, 50, {}}}, 0},
      {"non-modifier key ignored", {{true, 38, {0x61}}}, 0},
      {"release of a key never pressed", {{true, 64, {altL}}, {false, 65, {}}}, 0x80020},
      {"key code out of range ignored", {{true, 300, {shiftL}}}, 0},
      {"alt key with two keysyms released", {{true, 64, {altL, metaL}}, {false, 64, {}}}, 0},
  };
  for (const auto& c : cases) {
    ModifierKeyTracker tracker;
    for (const auto& step : c.steps) {
      if (step.press) {
        tracker.keyPressedWithKeysyms(step.keyCode, step.keysyms);
      } else {
        tracker.keyReleased(step.keyCode);
      }
    }
    EXPECT_EQ(tracker.modifiers().rawValue, c.expected) << c.name;
  }
}

TEST(ModifierKeyTracker, ReportsChangesAndForgetsEverythingOnReset) {
  ModifierKeyTracker tracker;
  EXPECT_TRUE(tracker.keyPressed(50, ModifierKeyTracker::Role::leftShift));
  EXPECT_FALSE(tracker.keyPressed(50, ModifierKeyTracker::Role::leftShift));
  // A second key of the same role changes nothing visible, and neither does releasing one of them.
  EXPECT_FALSE(tracker.keyPressed(51, ModifierKeyTracker::Role::leftShift));
  // Key 51 still holds left shift, so the visible modifiers change only when it goes up as well.
  EXPECT_FALSE(tracker.keyReleased(50));
  EXPECT_TRUE(tracker.keyReleased(51));
  EXPECT_TRUE(tracker.keyPressed(207, ModifierKeyTracker::Role::fn));
  tracker.reset();
  EXPECT_EQ(tracker.modifiers(), Modifier{});
  // After the reset key 207 is no longer known as held, so its late release reports no change.
  EXPECT_FALSE(tracker.keyReleased(207));
}

}  // namespace
}  // namespace kestrova
