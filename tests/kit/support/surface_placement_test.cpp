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

}  // namespace
}  // namespace kestrova::SurfaceFramePlacement
