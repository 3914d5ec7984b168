// The X11 layer's pure rules: key translation, frame conversion, read-back comparison
// and which windows are listed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/x11/key_translation.h"
#include "platform/x11/window_access.h"

namespace kestrova::x11 {
namespace {

TEST(KeyTranslationTest, KeysymsMapToVirtualKeyCodesAndBack) {
  struct Case {
    std::vector<Keysym> keysyms;  // one key's levels
    std::optional<std::uint16_t> code;
  };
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
    EXPECT_EQ(code ? std::optional<std::uint16_t>(code->rawValue) : std::nullopt, c.code)
        << (c.keysyms.empty() ? 0u : c.keysyms.back());
  }
  for (std::uint16_t raw : {0, 8, 9, 11, 17, 32, 39, 49, 53, 36, 123}) {
    const auto keysym = keysymFor(KeyCode(raw));
    ASSERT_TRUE(keysym) << raw;
    EXPECT_EQ(virtualKeyCode(*keysym), KeyCode(raw));
  }
  EXPECT_EQ(keysymFor(KeyCode(9)), Keysym('v'));
  EXPECT_EQ(keysymFor(KeyCode(0x7fff)), std::nullopt);
}

TEST(FrameConversionTest, OuterFramesBecomeClientBoxesWithinTheProtocolsRanges) {
  const FrameExtents decorated{2, 3, 24, 5};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Rect outer;
    FrameExtents extents;
    std::optional<ClientBox> client;
  };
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
    if (client && c.outer.origin.x == std::round(c.outer.origin.x) && c.outer.size.width > 0) {
      EXPECT_EQ(outerFrame(*client, c.extents), c.outer);
    }
  }
}

TEST(FrameConversionTest, ReadBackMatchesWithinOnePointInclusive) {
  const Rect requested(100, 100, 400, 300);
  EXPECT_TRUE(framesMatch(Rect(101, 100, 400.5, 300), requested, 1.0));
  EXPECT_TRUE(framesMatch(Rect(99, 99, 399, 301), requested, 1.0));
  for (Rect off : {Rect(101.01, 100, 400, 300), Rect(100, 98.99, 400, 300), Rect(100, 100, 401.01, 300),
                   Rect(100, 100, 400, 298.99)})
    EXPECT_FALSE(framesMatch(off, requested, 1.0)) << off.origin.x << "," << off.origin.y;
}

TEST(ListableWindowTest, MappedNormalOrDialogVisibleWindowsOnThisDesktop) {
  auto base = [] {
    WindowTraits t;
    t.viewable = true;
    t.currentDesktop = 1;
    return t;
  };
  struct Case {
    const char* name;
    std::function<void(WindowTraits&)> change;
    bool listable;
  };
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
    WindowTraits t = base();
    c.change(t);
    EXPECT_EQ(isListable(t), c.listable) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::x11
