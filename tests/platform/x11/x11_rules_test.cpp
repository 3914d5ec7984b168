// The X11 layer's pure rules: key translation, frame conversion, read-back comparison
// and which windows are listed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "platform/x11/key_translation.h"
#include "platform/x11/keyboard_hold.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/window_access.h"

namespace kestrova::x11 {
namespace {

// Checks both directions: a key's keysyms to a virtual key code, then codes to a keysym and back.
// Several keysyms may lead to one code, as 'v' and 'V' both give 9, so the round trip starts from
// the code.
TEST(KeyTranslationTest, KeysymsMapToVirtualKeyCodesAndBack) {
  struct Case {
    std::vector<Keysym> keysyms;  // one key's levels
    std::optional<std::uint16_t> code;
  };
  // The whole list of levels is searched, not just the first: a key with nothing at level one and
  // Hyper_L at level two still gives 63. A key without any match, or without levels, gives no
  // code.
  const Case cases[] = {
      {{0xff1b}, 53},                 // Escape
      {{' '}, 49},                    // space
      {{'v', 'V'}, 9},                // a letter by its first level
      {{'V'}, 9},                     // or in upper case
      {{'1', '!'}, 18},               // a digit with its shifted symbol
      {{0, 0xffed}, 63},              // Hyper_L only at the second level is fn
      {{0xffe9, 0xffe7}, 58},         // Alt_L / Meta_L
      {{0xff52}, 126},                // Up
      {{0xffbe}, 122},                // F1
      {{0x20ac}, std::nullopt},       // EuroSign: no key of its own
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto code = virtualKeyCode(std::span<const Keysym>(c.keysyms));
    // The code is unwrapped to its raw number for the comparison. On failure the last level's
    // keysym is printed, or 0 for the case that has none.
    EXPECT_EQ(code ? std::optional<std::uint16_t>(code->rawValue) : std::nullopt, c.code)
        << (c.keysyms.empty() ? 0u : c.keysyms.back());
  }
  // 0 is among them because it is a real key code here, so a missing key has to be told by an
  // empty optional and not by a zero.
  for (std::uint16_t raw : {0, 8, 9, 11, 17, 32, 39, 49, 53, 36, 123}) {
    const auto keysym = keysymFor(KeyCode(raw));
    // The next line dereferences the keysym, so the test must stop if there is none.
    ASSERT_TRUE(keysym) << raw;
    EXPECT_EQ(virtualKeyCode(*keysym), KeyCode(raw));
  }
  // Of the two keysyms that lead to 9, the lower-case one is given back.
  EXPECT_EQ(keysymFor(KeyCode(9)), Keysym('v'));
  EXPECT_EQ(keysymFor(KeyCode(0x7fff)), std::nullopt);
}

// Converts the frame with decorations into the client's own box, and back where nothing was lost.
// A frame that can't be expressed in the protocol's 16-bit fields gives no box at all.
TEST(FrameConversionTest, OuterFramesBecomeClientBoxesWithinTheProtocolsRanges) {
  // In the order left, right, top, bottom. An outer frame of (10, 20, 300, 200) thus has its
  // client at 10 + 2 = 12 and 20 + 24 = 44, with the size 300 - 5 = 295 by 200 - 29 = 171.
  const FrameExtents decorated{2, 3, 24, 5};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Rect outer;
    FrameExtents extents;
    std::optional<ClientBox> client;
  };
  // Positions are signed and end at 32767, sizes are unsigned and end at 65535, so 40000 fails as
  // a position and 70000 as a width. A 4 by 28 frame leaves -1 by -1 inside its decorations. A
  // negative size is first turned round: x 310 with width -300 becomes x 10 with width 300.
  const Case cases[] = {
      {"no decorations", Rect(10, 20, 300, 200), {}, ClientBox{10, 20, 300, 200}},
      {"decorations are inside the outer frame", Rect(10, 20, 300, 200), decorated, ClientBox{12, 44, 295, 171}},
      {"fractions round", Rect(10.4, 20.6, 300.5, 199.4), {}, ClientBox{10, 21, 301, 199}},
      {"negative size is standardized", Rect(310, 220, -300, -200), {}, ClientBox{10, 20, 300, 200}},
      {"frame smaller than its decorations", Rect(0, 0, 4, 28), decorated, std::nullopt},
      {"position beyond 16 bits", Rect(40000, 0, 100, 100), {}, std::nullopt},
      {"size beyond 16 bits", Rect(0, 0, 70000, 100), {}, std::nullopt},
      {"not a number", Rect(NAN, 0, 100, 100), {}, std::nullopt},
      {"infinite", Rect(0, 0, inf, 100), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = clientBoxForFrame(c.outer, c.extents);
    EXPECT_EQ(client, c.client);
    // The way back can reproduce the input only if nothing was rounded or turned round. Looking at
    // x and the width is enough for this table; a new row with a fraction in just y or the size
    // would need the condition widened.
    if (client && c.outer.origin.x == std::round(c.outer.origin.x) && c.outer.size.width > 0) {
      EXPECT_EQ(outerFrame(*client, c.extents), c.outer);
    }
  }
}

// The tolerance applies to each of x, y, width and height by itself, and a difference of exactly
// one point still matches.
TEST(FrameConversionTest, ReadBackMatchesWithinOnePointInclusive) {
  const Rect requested(100, 100, 400, 300);
  EXPECT_TRUE(framesMatch(Rect(101, 100, 400.5, 300), requested, 1.0));
  EXPECT_TRUE(framesMatch(Rect(99, 99, 399, 301), requested, 1.0));
  // Each of these is off in a single value, by 1.01, so leaving any one of the four out of the
  // comparison would fail here.
  for (Rect off : {Rect(101.01, 100, 400, 300), Rect(100, 98.99, 400, 300), Rect(100, 100, 401.01, 300),
                   Rect(100, 100, 400, 298.99)})
    EXPECT_FALSE(framesMatch(off, requested, 1.0)) << off.origin.x << "," << off.origin.y;
}

TEST(ListableWindowTest, MappedNormalOrDialogVisibleWindowsOnThisDesktop) {
  // A window that passes every rule, with its desktop left unset: a window that names no desktop
  // is not refused for it.
  auto base = [] {
    WindowTraits t;
    t.viewable = true;
    // Not 0, so the cases below can put a window on desktop 1 as here and on 2 as elsewhere, and a
    // current desktop taken for 0 would be noticed.
    t.currentDesktop = 1;
    return t;
  };
  struct Case {
    const char* name;
    std::function<void(WindowTraits&)> change;
    bool listable;
  };
  // 0xFFFFFFFF is the standard's value for a window on all desktops, so it passes although it
  // differs from the current one. Opacity runs up to the full 32 bits, and 0 alone counts as
  // invisible.
  const Case cases[] = {
      {"plain mapped window without a type", [](WindowTraits&) {}, true},
      {"normal", [](WindowTraits& t) { t.types = {"_NET_WM_WINDOW_TYPE_NORMAL"}; }, true},
      {"dialog", [](WindowTraits& t) { t.types = {"_NET_WM_WINDOW_TYPE_DIALOG"}; }, true},
      {"the first type decides", [](WindowTraits& t) { t.types = {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL"}; }, false},
      {"dock", [](WindowTraits& t) { t.types = {"_NET_WM_WINDOW_TYPE_DOCK"}; }, false},
      {"unmapped", [](WindowTraits& t) { t.viewable = false; }, false},
      {"override-redirect", [](WindowTraits& t) { t.overrideRedirect = true; }, false},
      {"input only", [](WindowTraits& t) { t.inputOnly = true; }, false},
      {"fully transparent", [](WindowTraits& t) { t.opacity = 0; }, false},
      {"barely opaque", [](WindowTraits& t) { t.opacity = 1; }, true},
      {"other desktop", [](WindowTraits& t) { t.desktop = 2; }, false},
      {"this desktop", [](WindowTraits& t) { t.desktop = 1; }, true},
      {"sticky", [](WindowTraits& t) { t.desktop = 0xFFFFFFFF; }, true},
  };
  for (const auto& c : cases) {
    // Built anew for each case, as the change is made in place.
    WindowTraits t = base();
    c.change(t);
    EXPECT_EQ(isListable(t), c.listable) << c.name;
  }
}

// A gesture takes what a person can move; what the window manager keeps in place (the
// desktop, panels, menus and other programs' popups) it leaves alone.
TEST(GestureTargetTest, OrdinaryWindowsTakeGesturesAndWhatTheWindowManagerKeepsInPlaceDoesNot) {
  struct Case {
    std::vector<std::string> types;
    bool overrideRedirect;
    bool takes;
  };
  // Types are read in the client's order of preference: with NORMAL before DESKTOP the window
  // takes gestures, and an unknown type before DOCK is passed over so that DOCK refuses. If no
  // type is known, or none is set, the window counts as ordinary. Override-redirect refuses even a
  // NORMAL window.
  const Case cases[] = {
      {{}, false, true},
      {{"_NET_WM_WINDOW_TYPE_NORMAL"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_DIALOG"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_UTILITY"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_TOOLBAR"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_SPLASH"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_DOCK"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_MENU"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_POPUP_MENU"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_TOOLTIP"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_COMBO"}, false, false},
      {{"_NET_WM_WINDOW_TYPE_DND"}, false, false},
      // The first type the rule knows decides; others are skipped.
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_DOCK"}, false, false},
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}, false, true},
      {{"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DESKTOP"}, false, true},
      {{"_EXAMPLE_WINDOW_TYPE_UNHEARD_OF"}, false, true},
      {{}, true, false},
      {{"_NET_WM_WINDOW_TYPE_NORMAL"}, true, false},
  };
  for (const auto& c : cases) {
    WindowTraits t;
    t.viewable = true;
    t.types = c.types;
    t.overrideRedirect = c.overrideRedirect;
    // The rows carry no name, so one is put together from the flag and the types for the failure
    // message.
    std::string name = c.overrideRedirect ? "override-redirect" : "managed";
    for (const auto& type : c.types) name += " " + type;
    EXPECT_EQ(takesGestures(t), c.takes) << name;
  }
  // A full-screen window is left as it is, whatever its type.
  WindowTraits fullScreen;
  // Viewable and of a normal type, so the full-screen flag is the one thing left that can refuse
  // the gesture.
  fullScreen.viewable = true;
  fullScreen.types = {"_NET_WM_WINDOW_TYPE_NORMAL"};
  fullScreen.fullScreen = true;
  EXPECT_FALSE(takesGestures(fullScreen));
  // So is a window maximized in both directions; one maximized in one direction only is
  // held there and takes the gesture in the other.
  for (const auto& [horizontally, vertically] : {std::pair{true, true}, {true, false}, {false, true}}) {
    WindowTraits maximized;
    maximized.viewable = true;
    maximized.maximizedHorizontally = horizontally;
    maximized.maximizedVertically = vertically;
    // Refused for the pair true and true alone; either direction by itself still takes gestures.
    EXPECT_EQ(takesGestures(maximized), !(horizontally && vertically)) << horizontally << vertically;
  }
}

// A client's size hints become the sizes its outer frame accepts: its decorations are
// added to the sizes, never to the steps.
TEST(SizeHintsTest, TheHintsOfAClientBecomeItsOuterFramesLimits) {
  const FrameExtents extents{1, 1, 20, 4};  // 2 wide and 24 high in all
  // In the xterm row the minimum 10 by 17 becomes 12 by 41 and the base 4 by 4 becomes 6 by 28,
  // while the step stays 6 by 13: a step is a difference between two sizes, in which the
  // decorations cancel out. Adding them to it would make the window snap to sizes between the
  // cells.
  const struct {
    const char* name;
    NormalHints hints;
    // Where a client gives a minimum but no base, the minimum serves as base for the steps, yet
    // aspectBase stays at the bare decorations, 2 by 24. The two bases must therefore be kept
    // apart: with a minimum of 100 by 50 they are 102 by 74 and 2 by 24.
    SizeLimits expected;
    // Without a value there is no cap. With 1280 by 776, a huge minimum, base or step is cut to
    // that size in each direction on its own: the base 2147483000 by 5 becomes 1280 by 29. The
    // maximum is not cut and comes out as 3002 by 3024.
    std::optional<Size> workArea = std::nullopt;
  } cases[] = {
      {"no hints", {}, {.base = {2, 24}}},
      {"a minimum and a maximum", {.minimum = Size{350, 250}, .maximum = Size{700, 500}},
       {.minimum = {352, 274}, .maximum = Size{702, 524}, .base = {352, 274}}},
      {"an xterm's cells above its base", {.minimum = Size{10, 17}, .base = Size{4, 4}, .increment = Size{6, 13}},
       {.minimum = {12, 41}, .base = {6, 28}, .increment = {6, 13}}},
      {"the base stands in for a missing minimum", {.base = Size{4, 4}, .increment = Size{6, 13}},
       {.minimum = {6, 28}, .base = {6, 28}, .increment = {6, 13}}},
      {"increments below 1 allow every size", {.increment = Size{0, -3}}, {.base = {2, 24}}},
      {"a maximum of 0 leaves that side open", {.maximum = Size{0, 300}},
       {.maximum = Size{std::numeric_limits<double>::infinity(), 324}, .base = {2, 24}}},
      {"an aspect range counts the size less the base size",
       {.base = Size{4, 4}, .minimumAspect = Size{4, 3}, .maximumAspect = Size{16, 9}},
       {.minimum = {6, 28}, .base = {6, 28}, .minimumAspect = 4.0 / 3, .maximumAspect = 16.0 / 9,
        .aspectBase = {6, 28}}},
      {"without a base size the aspect counts the whole client, not less its minimum",
       {.minimum = Size{100, 50}, .minimumAspect = Size{1, 1}, .maximumAspect = Size{2, 1}},
       {.minimum = {102, 74}, .base = {102, 74}, .minimumAspect = 1, .maximumAspect = 2, .aspectBase = {2, 24}}},
      {"an end that is no positive fraction is open", {.minimumAspect = Size{0, 1}, .maximumAspect = Size{5, 0}},
       {.base = {2, 24}}},
      {"a minimum, base or step larger than the screen is the work area's size",
       {.minimum = Size{2147483000, 2147483000}, .maximum = Size{3000, 3000}, .base = Size{2147483000, 5},
        .increment = Size{2147483000, 13}},
       {.minimum = {1280, 776}, .maximum = Size{3002, 3024}, .base = {1280, 29}, .increment = {1280, 13}},
       Size{1280, 776}},
  };
  // The limits are compared as a whole, so a field a row doesn't name must keep its default value.
  for (const auto& c : cases) EXPECT_EQ(sizeLimitsFor(c.hints, extents, c.workArea), c.expected) << c.name;
}

// Hyper counts only where a key types it without Shift.
TEST(KeyboardMapTest, HyperIsTypedOnlyByAKeyWithHyperAtItsFirstLevel) {
  // Caps Lock turned into Hyper_L counts, as does Hyper_R, but a key that has Hyper_L only behind
  // Shift does not.
  const struct {
    const char* name;
    std::vector<Keysym> keysyms;  // two levels per key
    bool types;
  } cases[] = {
      {"no Hyper at all", {0xffe5, 0, 0xffe9, 0xffe7}, false},
      {"Hyper_L at the second level only", {0, 0xffed, 0xffe5, 0}, false},
      {"Caps Lock made Hyper_L", {0xffed, 0xffed, 0xffe9, 0xffe7}, true},
      {"Hyper_R alone", {0xffe9, 0, 0xffee, 0}, true},
  };
  for (const auto& c : cases) {
    KeyboardMap keyboard;
    // This is what splits the flat list into keys: with two levels, entries 0 and 2 are first
    // levels and entry 1 is the first key's second level.
    keyboard.keysymsPerKeycode = 2;
    keyboard.keysyms = c.keysyms;
    EXPECT_EQ(keyboard.typesHyper(), c.types) << c.name;
  }
  // With no keysyms and nothing set, the answer must be a plain no.
  EXPECT_FALSE(KeyboardMap{}.typesHyper()) << "an empty map";
}

// A keyboard of one level: each key code with its keysym, every other code without one.
KeyboardMap oneLevelKeyboard(std::span<const std::pair<std::uint8_t, Keysym>> keys) {
  KeyboardMap keyboard;
  // X key codes start at 8, so the table's first entry belongs to code 8.
  keyboard.minKeycode = 8;
  keyboard.keysymsPerKeycode = 1;
  // One entry for each code from 8 to 255, 248 in all, with 0 for a key that types nothing.
  keyboard.keysyms.assign(256 - 8, 0);
  // Code 65 lands in entry 57. A code below 8 would index outside the table, so callers must pass
  // none.
  for (const auto& [code, keysym] : keys) keyboard.keysyms[code - 8] = keysym;
  return keyboard;
}

// The modifier map: two key codes per modifier bit (Shift, Lock, Control, Mod1 ... Mod5),
// and the same flat, as the server sends it.
using ModifierBits = std::array<std::array<std::uint8_t, 2>, 8>;
// Modifier bit n ends up at entries 2n and 2n + 1, 16 entries in all. That is why the callers pass
// 2 as the number of key codes per modifier; a 0 fills a place without a key.
std::vector<std::uint8_t> flattened(const ModifierBits& bits) {
  std::vector<std::uint8_t> flat;
  for (const auto& bit : bits) flat.insert(flat.end(), bit.begin(), bit.end());
  return flat;
}

// A hotkey is reserved only where the server's modifier state says which kinds are held:
// each wanted kind alone on one modifier bit, no side asked for. Caps Lock and Num Lock may
// be on, so each reserved key comes in every lock combination.
TEST(PassiveGrabsTest, AHotkeyIsReservedOnlyWhereItsModifiersAreUnambiguous) {
  constexpr Keysym kSuperL = 0xffeb, kHyperL = 0xffed, kAltL = 0xffe9, kMetaL = 0xffe7, kControlL = 0xffe3,
                   kCapsLock = 0xffe5, kNumLock = 0xff7f;
  // Keys of a small map: code -> first-level keysym.
  const std::pair<std::uint8_t, Keysym> keys[] = {{37, kControlL}, {64, kAltL},    {65, ' '},      {66, kCapsLock},
                                                   {77, kNumLock},  {133, kSuperL}, {207, kHyperL}, {205, kMetaL}};
  const KeyboardMap keyboard = oneLevelKeyboard(keys);
  // Every kind sits alone on its bit: Control on its own, Alt on Mod1, Num Lock on Mod2, Hyper on
  // Mod3 and Super on Mod4.
  const ModifierBits standard{{{0, 0}, {66, 0}, {37, 0}, {64, 0}, {77, 0}, {207, 0}, {133, 0}, {0, 0}}};
  // Key 207, Hyper, joins Super on Mod4. That bit in the state then no longer tells which of the
  // two is held, so Super+Space can't be reserved.
  const ModifierBits superWithHyper{{{0, 0}, {66, 0}, {37, 0}, {64, 0}, {77, 0}, {0, 0}, {133, 207}, {0, 0}}};
  // Meta, key 205, counts as the same kind as Alt but sits on Mod3, so a held Alt may show as
  // either Mod1 or Mod3 and no single mask stands for it.
  const ModifierBits altOnTwoBits{{{0, 0}, {66, 0}, {37, 0}, {64, 0}, {77, 0}, {205, 0}, {133, 0}, {0, 0}}};
  // Each mask is 1 shifted by the row of the modifier map it stands for, so the masks and the rows
  // above have to keep the same order.
  constexpr std::uint16_t kLock = 1u << 1, kControl = 1u << 2, kMod1 = 1u << 3, kMod2 = 1u << 4, kMod4 = 1u << 6;
  // A passive grab fires only on exactly its modifiers, so each lock state needs a grab of its
  // own. For Ctrl+Alt the mask is 4 + 8 = 12, which gives 12, 14 with Caps Lock, 28 with Num Lock
  // and 30 with both. The vectors are compared in order, so this order is part of what is
  // expected.
  const auto inEveryLock = [&](std::uint16_t mask) {
    return std::vector<KeyGrab>{{65, mask}, {65, static_cast<std::uint16_t>(mask | kLock)},
                                {65, static_cast<std::uint16_t>(mask | kMod2)},
                                {65, static_cast<std::uint16_t>(mask | kLock | kMod2)}};
  };
  struct Case {
    const char* what;
    HotKey hotkey;
    ModifierBits bits;
    // Empty where the hotkey must not be reserved at all; there is no partial reservation.
    std::vector<KeyGrab> grabs;
  };
  // A side can't be reserved because the modifier state has one bit for both Alt keys. A hotkey
  // without a key, or without a modifier, yields nothing either.
  const Case cases[] = {
      {"Ctrl+Alt+Space", {KeyCode::space, Modifier::control | Modifier::option}, standard, inEveryLock(kControl | kMod1)},
      {"Super+Space, Super alone on its bit", {KeyCode::space, Modifier::command}, standard, inEveryLock(kMod4)},
      {"Super+Space, Super sharing its bit with Hyper", {KeyCode::space, Modifier::command}, superWithHyper, {}},
      {"Alt+Space, Alt on two bits", {KeyCode::space, Modifier::option}, altOnTwoBits, {}},
      {"Right Alt+Space: a side", {KeyCode::space, Modifier::option | Modifier::rightOption}, standard, {}},
      {"Ctrl+Alt alone: no key", {std::nullopt, Modifier::control | Modifier::option}, standard, {}},
      {"Space alone: no modifier", {KeyCode::space, Modifier{}}, standard, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(passiveGrabsFor(c.hotkey, keyboard, flattened(c.bits), 2), c.grabs) << c.what;
}

// What another program holds when it has taken a hotkey, as the clash check grabs it: the
// key under every bit of the hotkey's kinds, whichever bits the kinds share; a modifier-only
// one as each of its keys going down after any of the others.
TEST(ClashGrabsTest, AHotkeyIsCheckedAsItsKeyOrAsEachModifierKeyGoingDownAfterAnyOfTheOthers) {
  constexpr Keysym kSuperL = 0xffeb, kHyperL = 0xffed, kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7,
                   kControlL = 0xffe3, kShiftL = 0xffe1, kCapsLock = 0xffe5, kNumLock = 0xff7f;
  // Unlike the previous test's map, this one has a Shift key and a right Alt, which the sided and
  // the three-modifier hotkeys need. Alt can be typed by three keys: 64, 108 and 205.
  const std::pair<std::uint8_t, Keysym> keys[] = {{37, kControlL}, {50, kShiftL},   {64, kAltL},    {65, ' '},
                                                   {66, kCapsLock}, {77, kNumLock},  {108, kAltR},   {133, kSuperL},
                                                   {207, kHyperL},  {205, kMetaL}};
  // The keys stay the same in every case; what varies is which bits they are attached to.
  const KeyboardMap keyboard = oneLevelKeyboard(keys);
  // Super and Hyper share Mod4 as on most desktops.
  const ModifierBits desktop{{{50, 0}, {66, 0}, {37, 0}, {64, 108}, {77, 0}, {0, 0}, {133, 207}, {0, 0}}};
  // Meta moves to Mod3, so the Alt kind now covers two bits. The check asks for one grab with
  // both, 8 + 32 = 40, where passiveGrabsFor() gives up.
  const ModifierBits metaApart{{{50, 0}, {66, 0}, {37, 0}, {64, 108}, {77, 0}, {205, 0}, {133, 0}, {0, 0}}};
  // Key 207 still types Hyper but is attached to no bit, so no mask can express Hyper being held
  // and a hotkey with it yields no grabs.
  const ModifierBits noHyper{{{50, 0}, {66, 0}, {37, 0}, {64, 108}, {77, 0}, {0, 0}, {133, 0}, {0, 0}}};
  constexpr std::uint16_t kShift = 1u << 0, kLock = 1u << 1, kControl = 1u << 2, kMod1 = 1u << 3, kMod2 = 1u << 4,
                          kMod3 = 1u << 5, kMod4 = 1u << 6;
  // Takes pairs of key code and mask and writes out the four lock states of one pair before going
  // on to the next. The nesting and the order of the locks matter, since the result is compared
  // element by element.
  const auto inEveryLock = [&](std::initializer_list<std::pair<std::uint8_t, std::uint16_t>> grabs) {
    std::vector<KeyGrab> all;
    for (const auto& [code, mask] : grabs)
      for (std::uint16_t lock : {std::uint16_t{0}, kLock, kMod2, static_cast<std::uint16_t>(kLock | kMod2)})
        all.push_back({code, static_cast<std::uint16_t>(mask | lock)});
    return all;
  };
  struct Case {
    const char* what;
    HotKey hotkey;
    ModifierBits bits;
    std::vector<KeyGrab> grabs;
  };
  // A modifier-only hotkey is complete when its last key goes down, and the state then shows the
  // others. With three kinds each key is paired with every subset of the other two, 4 masks, so
  // Ctrl+Shift+Super gives 3 keys x 4 masks x 4 lock states = 48 grabs. Subsets with a kind
  // missing count too, mask 0 among them. For Ctrl+Alt, key 205 is checked though it is on no bit
  // here, because keys are found by their keysym.
  const Case cases[] = {
      {"Ctrl+Alt+Space", {KeyCode::space, Modifier::control | Modifier::option}, desktop,
       inEveryLock({{65, kControl | kMod1}})},
      {"Super+Space, Super sharing its bit with Hyper", {KeyCode::space, Modifier::command}, desktop,
       inEveryLock({{65, kMod4}})},
      {"Alt+Space, Alt on two bits", {KeyCode::space, Modifier::option}, metaApart,
       inEveryLock({{65, kMod1 | kMod3}})},
      {"Ctrl+Alt alone: each key alone or after the other", {std::nullopt, Modifier::control | Modifier::option},
       desktop,
       inEveryLock({{37, 0}, {37, kMod1}, {64, 0}, {64, kControl}, {108, 0}, {108, kControl}, {205, 0},
                    {205, kControl}})},
      {"Ctrl+Shift+Super alone: after any set of the others",
       {std::nullopt, Modifier::control | Modifier::shift | Modifier::command}, desktop,
       inEveryLock({{37, 0},   {37, kShift},   {37, kMod4},   {37, kShift | kMod4},
                    {50, 0},   {50, kControl}, {50, kMod4},   {50, kControl | kMod4},
                    {133, 0},  {133, kControl}, {133, kShift}, {133, kControl | kShift}})},
      {"Right Alt alone: its side only", {std::nullopt, Modifier::option | Modifier::rightOption}, desktop,
       inEveryLock({{108, 0}})},
      {"Super alone", {std::nullopt, Modifier::command}, noHyper, inEveryLock({{133, 0}})},
      {"Hyper+Ctrl, Hyper on no bit", {std::nullopt, Modifier::fn | Modifier::control}, noHyper, {}},
      {"Space alone: no modifier", {KeyCode::space, Modifier{}}, desktop, {}},
  };
  // The last argument must match the two codes per modifier that flattened() writes; any other
  // number would assign keys to the wrong bits.
  for (const Case& c : cases) EXPECT_EQ(clashGrabsFor(c.hotkey, keyboard, flattened(c.bits), 2), c.grabs) << c.what;
}

}  // namespace
}  // namespace kestrova::x11
