/*
 * Checks the geometry, text and colours computed for an overlay that outlines and numbers the
 * items of a screen inventory. A snapshot in desktop coordinates goes into the layout together
 * with two text measuring functions, and frames relative to the display's top left come out. The
 * tests replace text measurement with a fixed size per character, so tag and header widths can be
 * worked out by hand. Unusable boxes and untrusted label text are covered as well.
 */
#include "kit/inventory_views/screen_inventory_overlay_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/grounding/screen_inventory_snapshot.h"

namespace kestrova {
namespace {

namespace L = ScreenInventoryOverlayLayout;

// Every character 7 points wide, 15 high: tags are 7 × characters + 18 wide, 25 high.
Size measure(const std::string& text) { return Size{7.0 * static_cast<double>(text.size()), 15}; }

// The label doubles as the id, and must be copied into it before being moved into the label field.
ScreenInventoryItem item(std::string label, Rect box) {
  ScreenInventoryItem i;
  i.id = label;
  i.label = std::move(label);
  i.desktopBox = box;
  return i;
}

ScreenInventorySnapshot snapshot(Rect display, std::vector<ScreenInventoryItem> items) {
  ScreenInventorySnapshot s;
  s.profileName = "UI Elements";
  s.displayBounds = display;
  s.items = std::move(items);
  return s;
}

TEST(ScreenInventoryOverlayLayoutTest, PlacesBoxesFromTheDisplaysTopLeftOnASecondDisplay) {
  // The display's origin is subtracted from the box: 1840 − 1440 = 400 and 276 − 100 = 176. The
  // tag sits directly above, at 176 − 25 = 151.
  const auto s = snapshot(Rect(1440, 100, 1920, 1080), {item("Save", Rect(1840, 276, 24, 24))});
  const auto layout = L::layout(s, measure, measure);
  EXPECT_EQ(layout.windowFrame, Rect(1440, 100, 1920, 1080));
  ASSERT_EQ(layout.items.size(), 1u);
  const auto& i = layout.items[0];
  EXPECT_TRUE(i.visible);
  EXPECT_EQ(i.outlineFrame, Rect(400, 176, 24, 24));
  EXPECT_EQ(i.tagText, "1 Save");
  // Above the box: 25 high, 6 characters wide.
  EXPECT_EQ(i.tagFrame, Rect(400, 151, 6 * 7 + 18, 25));
  // The stroke is 2 wide, so its path is inset by half of that on each side: 24 − 2 = 22. This
  // keeps the line inside the outline frame.
  EXPECT_EQ(i.strokeRect, Rect(1, 1, 22, 22));
  EXPECT_EQ(layout.headerText, "UI Elements: 1 items");
  EXPECT_EQ(layout.headerFrame, Rect(12, 12, 20 * 7 + 18, 25));
}

// The width is one sixteenth of the box width, limited to 2 through 4. A box 40 wide gives 2.5,
// while 16 would give 1 and is raised to 2.
TEST(ScreenInventoryOverlayLayoutTest, LineWidthFollowsTheBoxWidthWithinTwoToFour) {
  struct Case {
    double width, expected;
  } cases[] = {{16, 2}, {40, 2.5}, {48, 3}, {64, 4}, {200, 4}, {1, 2}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(L::lineWidth(c.width), c.expected) << c.width;
}

// Even with an empty label the tag text holds the number and a space, two characters, hence 2 × 7
// + 18 = 32. A box 5 below the top would put the tag at −20, so it is held at 0. At 790 only 800 −
// 790 − 4 = 6 points are left, and the tag stops shrinking at 28.
TEST(ScreenInventoryOverlayLayoutTest, TagMovesDownAtTheTopEdgeAndNarrowsAtTheRightEdge) {
  struct Case {
    const char* name;
    std::string label;
    Rect box;
    Rect tag;
  } cases[] = {
      {"room above", "", Rect(100, 300, 50, 20), Rect(100, 275, 2 * 7 + 18, 25)},
      {"5 below the top", "", Rect(100, 5, 50, 20), Rect(100, 0, 2 * 7 + 18, 25)},
      // 800 − 700 − 4 = 96 points left for a tag that wants 7 × 40 + 18.
      {"near the right edge", std::string(38, 'x'), Rect(700, 300, 50, 20), Rect(700, 275, 96, 25)},
      {"10 from the right edge", "", Rect(790, 300, 8, 20), Rect(790, 275, 28, 25)},
  };
  for (const auto& c : cases) {
    const auto s = snapshot(Rect(0, 0, 800, 600), {item(c.label, c.box)});
    const auto layout = L::layout(s, measure, measure);
    EXPECT_EQ(layout.items[0].tagFrame, c.tag) << c.name;
  }
}

// A box 1 point thin in either direction counts as unusable, just like a null or non-finite one.
TEST(ScreenInventoryOverlayLayoutTest, ThinEmptyOrNonFiniteBoxesDrawNothingAndKeepTheirNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto s = snapshot(Rect(0, 0, 800, 600), {
                                                     item("thin", Rect(10, 10, 1, 50)),
                                                     item("flat", Rect(10, 10, 50, 1)),
                                                     item("nan", Rect(nan, 10, 50, 50)),
                                                     item("inf", Rect(10, 10, inf, 50)),
                                                     item("null", Rect::null()),
                                                     item("OK", Rect(10, 10, 50, 50)),
                                                 });
  const auto layout = L::layout(s, measure, measure);
  ASSERT_EQ(layout.items.size(), 6u);
  // Hidden items stay in the list, so a number on the overlay keeps matching the item's position
  // in the snapshot. The sixth item therefore reads 6 although nothing is drawn before it.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(layout.items[i].visible) << layout.items[i].tagText;
  EXPECT_TRUE(layout.items[5].visible);
  EXPECT_EQ(layout.items[5].tagText, "6 OK");
  EXPECT_EQ(layout.items[5].outlineColor, L::itemColor(5, 0.92));
}

TEST(ScreenInventoryOverlayLayoutTest, ColoursCycleThroughTheSixPaletteEntries) {
  std::vector<ScreenInventoryItem> items;
  // Eight items run past the six colours: index 6 wraps to the first colour, green, and index 7 to
  // the second, blue. Outlines use an opacity of 0.92 and tags 0.95.
  for (int i = 0; i < 8; ++i) items.push_back(item("x", Rect(10, 10, 20, 20)));
  const auto layout = L::layout(snapshot(Rect(0, 0, 800, 600), items), measure, measure);
  const OverlayColor green{0x34, 0xC7, 0x59, 0.92}, blue{0x00, 0x7A, 0xFF, 0.92}, yellow{0xFF, 0xCC, 0x00, 0.95};
  EXPECT_EQ(layout.items[0].outlineColor, green);
  EXPECT_EQ(layout.items[5].tagColor, yellow);
  EXPECT_EQ(layout.items[6].outlineColor, green);
  EXPECT_EQ(layout.items[7].outlineColor, blue);
}

TEST(ScreenInventoryOverlayLayoutTest, HeaderStaysPluralAndAnEmptySnapshotHasOnlyTheHeader) {
  EXPECT_EQ(L::headerText("UI Elements", 12), "UI Elements: 12 items");
  EXPECT_EQ(L::headerText("UI Elements", 0), "UI Elements: 0 items");
  const auto layout = L::layout(snapshot(Rect(0, 0, 800, 600), {}), measure, measure);
  EXPECT_TRUE(layout.items.empty());
  EXPECT_EQ(layout.headerText, "UI Elements: 0 items");
}

// Line breaks, tabs and direction controls each become one space and are not merged, so a carriage
// return followed by a tab leaves two. Markup stays as literal characters, and an invalid byte
// becomes the replacement character.
TEST(ScreenInventoryOverlayLayoutTest, LabelsFromAModelBecomeOneBoundedLineOfPlainText) {
  struct Case {
    std::string label, expected;
  } cases[] = {
      {"Save\nAs\r\tNow", "Save As  Now"},
      {"\u202Eevil\u2066x\u2069\u200F", " evil x  "},
      {"<b>bold</b>", "<b>bold</b>"},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(L::singleLineText(c.label), c.expected) << c.label;

  // About a million characters must be cut to the limit, with the ellipsis added after it rather
  // than counted within it.
  const std::string huge(1 << 20, 'a');
  EXPECT_EQ(L::singleLineText(huge), std::string(L::kMaximumLabelCharacters, 'a') + "\u2026");
}

}  // namespace
}  // namespace kestrova
