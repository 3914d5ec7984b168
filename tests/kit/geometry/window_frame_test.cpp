/*
 * Checks the arithmetic for moving and resizing a window by its corners, and the rectangle type
 * beneath it. Resizing moves the dragged corner, keeps the opposite one fixed and stops at a
 * minimum size. The rectangle tests pin down how negative sizes, edges and empty results behave,
 * which the frame arithmetic depends on.
 */
#include "kit/geometry/window_frame.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using WindowFrame::Corner;

TEST(WindowFrame, ResizedKeepsTheOppositeCornerAndTheMinimumSize) {
  const Rect start(100, 100, 400, 300);
  const Size minimum{120, 80};
  const struct {
    Corner corner;
    Vector by;
    Rect expected;
  } cases[] = {
      {Corner::bottomRight, {-500, -500}, Rect(100, 100, 120, 80)},
      {Corner::topLeft, {500, 500}, Rect(380, 320, 120, 80)},
      {Corner::topLeft, {-50, -20}, Rect(50, 80, 450, 320)},
      {Corner::topRight, {30, 40}, Rect(100, 140, 430, 260)},
      {Corner::topRight, {-1000, 1000}, Rect(100, 320, 120, 80)},
      {Corner::bottomLeft, {25, 10}, Rect(125, 100, 375, 310)},
      {Corner::bottomLeft, {1000, -1000}, Rect(380, 100, 120, 80)},
      {Corner::bottomRight, {10, 20}, Rect(100, 100, 410, 320)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowFrame::resized(start, c.corner, c.by, minimum), c.expected) << static_cast<int>(c.corner);
  }
  // The axes are clamped separately: the width stops at 120 while the height still grows to 320.
  EXPECT_EQ(WindowFrame::resizedBottomRight(start, {-500, 20}, minimum), Rect(100, 100, 120, 320));
  EXPECT_EQ(WindowFrame::translated(start, {-100, 5}), Rect(0, 105, 400, 300));
}

TEST(WindowFrame, NearestCornerPrefersTheEarlierCornerOnTies) {
  const Rect window(0, 0, 100, 100);
  // All four corners are equally far here. The order is top left, top right, bottom left, bottom
  // right, so (60, 50) goes to the top right although the bottom right is as near.
  EXPECT_EQ(WindowFrame::nearestCorner({50, 50}, window), Corner::topLeft);
  EXPECT_EQ(WindowFrame::nearestCorner({60, 50}, window), Corner::topRight);
  EXPECT_EQ(WindowFrame::nearestCorner({50, 60}, window), Corner::bottomLeft);
  EXPECT_EQ(WindowFrame::nearestCorner({99, 99}, window), Corner::bottomRight);
  EXPECT_EQ(WindowFrame::nearestCorner({60, 60}, window), Corner::bottomRight);
  EXPECT_EQ(WindowFrame::point(Corner::bottomLeft, window), (Point{0, 100}));
}

TEST(Rect, StandardizedReadingsAndInsets) {
  // A negative size extends back from the origin, so this covers x 6 to 10 and y 4 to 10.
  const Rect flipped(10, 10, -4, -6);
  EXPECT_EQ(flipped.minX(), 6);
  EXPECT_EQ(flipped.maxY(), 10);
  EXPECT_EQ(flipped.width(), 4);
  EXPECT_EQ(flipped, Rect(6, 4, 4, 6));
  EXPECT_EQ(flipped.insetBy(1, 1), Rect(7, 5, 2, 4));
  // Taking 3 off both sides of a width of 4 leaves less than nothing. The result is a null
  // rectangle, which holds no point even with its edges included.
  EXPECT_TRUE(flipped.insetBy(3, 0).isNull());
  EXPECT_FALSE(flipped.insetBy(3, 0).containsIncludingEdges({8, 7}));
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-2, -2), Rect(-2, -2, 14, 14));
  // Plain containment takes in the minimum edges but not the maximum ones, so a rectangle of zero
  // width contains nothing.
  EXPECT_TRUE(Rect(0, 0, 10, 10).contains({0, 0}));
  EXPECT_FALSE(Rect(0, 0, 10, 10).contains({10, 5}));
  EXPECT_TRUE(Rect(0, 0, 10, 10).containsIncludingEdges({10, 10}));
  EXPECT_FALSE(Rect(0, 0, 0, 10).contains({0, 5}));
  // The two compare equal, so their hashes must agree or lookups in hashed containers would miss.
  EXPECT_EQ(std::hash<Rect>{}(flipped), std::hash<Rect>{}(Rect(6, 4, 4, 6)));
}

}  // namespace
}  // namespace kestrova
