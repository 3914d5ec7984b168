/*
 * Tables of cases check where a frame lands in an area and which part of an area stays clear of a
 * taken rectangle. Rectangles are x, y, width, height with y up, and results are compared exactly,
 * since the sums come out in whole numbers.
 */
#include "kit/support/surface_placement.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova::SurfaceFramePlacement {
namespace {

TEST(SurfaceFramePlacement, PlacesShrinksAndKeepsInside) {
  const double nan = std::nan("");
  const Rect area{0, 0, 1000, 800};
  struct Case {
    const char* name;
    Size size;
    Rect area;
    Anchor anchor;
    std::optional<Point> cursor;
    double margin;
    Rect expected;
  };
  // The first row gives x = (1000 - 400) / 2 = 300 and y = 800 - 20 - 120 = 660. The third starts
  // at 990 + 16 = 1006 and 5 - 16 = -11, then is pulled back to 1000 - 12 - 400 = 588 and up to
  // the margin, 12. An oversized frame shrinks to the area less both margins, 976 by 776. In the
  // offset area y would be 300 + 400 - 100 = 600, but the margin of 10 brings it to 590.
  const std::vector<Case> cases{
      {"top centre", {400, 120}, area, topCenter(20), std::nullopt, 12, {300, 660, 400, 120}},
      {"centre", {400, 120}, area, center(), std::nullopt, 12, {300, 340, 400, 120}},
      {"near the pointer, pulled inside", {400, 120}, area, cursorAdjacent({16, -16}), Point{990, 5}, 12,
       {588, 12, 400, 120}},
      {"no pointer: area centre plus offset", {400, 120}, area, cursorAdjacent({16, -16}), std::nullopt, 12,
       {516, 384, 400, 120}},
      {"no pointer, kept inside", {400, 120}, area, cursorAdjacent({600, 600}), std::nullopt, 12,
       {588, 668, 400, 120}},
      {"oversized, top centre", {2000, 2000}, area, topCenter(20), std::nullopt, 12, {12, 12, 976, 776}},
      {"oversized, centre", {2000, 2000}, area, center(), std::nullopt, 12, {12, 12, 976, 776}},
      {"oversized, pointer", {2000, 2000}, area, cursorAdjacent({0, 0}), Point{-50, 900}, 12, {12, 12, 976, 776}},
      {"margin wider than half the area", {400, 120}, area, center(), std::nullopt, 600, {600, 600, 0, 0}},
      {"negative and NaN wanted sides", {-5, nan}, area, center(), std::nullopt, 12, {500, 400, 0, 0}},
      {"offset area", {100, 100}, {200, 300, 400, 400}, topCenter(0), std::nullopt, 10, {350, 590, 100, 100}},
      {"NaN pointer falls to the low edge", {100, 100}, area, cursorAdjacent({0, 0}), Point{nan, nan}, 12,
       {12, 12, 100, 100}},
      {"NaN margin counts as 0", {2000, 2000}, area, center(), std::nullopt, nan, {0, 0, 1000, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame(c.size, c.area, c.anchor, c.cursor, c.margin), c.expected);
  }
}

// A 1600 x 1000 screen (y up) with a 480 x 198 heads-up band 8 below its top.
TEST(SurfaceFramePlacement, ClearOfTakesTheLargestPartBesideWhatIsTaken) {
  const Rect screen{0, 0, 1600, 1000};
  const Rect band{560, 794, 480, 198};
  const struct {
    const char* name;
    Rect area, taken;
    Size least;
    std::optional<Rect> expected;
  } cases[] = {
      {"a band at the top leaves the rest below it", screen, band, {632, 260}, Rect{0, 0, 1600, 794}},
      {"elsewhere: the whole area", screen, {1700, 100, 300, 300}, {632, 260}, screen},
      {"touching edges do not overlap", screen, {0, 1000, 1600, 40}, {632, 260}, screen},
      {"a tall strip at the left leaves the right", screen, {0, 0, 500, 1000}, {632, 260}, Rect{500, 0, 1100, 1000}},
      {"a larger part too narrow for the least size is passed over", screen, {0, 300, 1000, 700}, {632, 260},
       Rect{0, 0, 1600, 300}},
      {"no part is large enough", {0, 0, 800, 400}, {100, 100, 600, 200}, {632, 260}, std::nullopt},
  };
  // In the narrow case the part to the right, 600 by 1000, is larger than the 1600 by 300 below,
  // but 600 is under 632. In the last, the four parts are 100 wide or 100 high, so there is none
  // to return.
  for (const auto& c : cases) EXPECT_EQ(clearOf(c.area, c.taken, c.least), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrova::SurfaceFramePlacement
