/*
 * Checks how SizeLimits turns a requested window size into an allowed one, and where the resulting
 * frame is placed. The tests build on each other: constrain works on the size alone, with minimum,
 * maximum, steps and aspect range; fit applies limits to a frame while one corner stays put; and
 * fitted places a window in a snap zone, with the zone choosing what stays put. Coordinates grow
 * rightwards and downwards, so a frame held at its right or bottom edge gets a smaller origin as
 * it grows.
 */
#include "kit/geometry/size_limits.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/geometry/snap_zone.h"

namespace kestrova {
namespace {

using WindowFrame::Corner;

TEST(SizeLimits, ConstrainKeepsWithinTheLimitsInWholeSteps) {
  // A terminal: cells of 6 × 13 above a base of 10 × 30, at least 40 × 56.
  const SizeLimits terminal{.minimum = {40, 56}, .base = {10, 30}, .increment = {6, 13}};
  // Steps count from the base, not from zero. For the terminal, 320 wide holds 51 whole cells of 6
  // above 10, which gives 316, and 245 high holds 16 cells of 13 above 30, which gives 238. A
  // minimum is met by rounding up instead: a floor of 120 by 80 needs 19 and 4 cells, so 124 by
  // 82. Where limits of 101 and 104 leave no multiple of 10 between them, the size stays at the
  // limit it was clamped to.
  const struct {
    const char* name;
    SizeLimits limits;
    Size asked;
    Size floor;
    Size expected;
  } cases[] = {
      {"no limits leave every size", {}, {123.5, 7}, {}, {123.5, 7}},
      {"below the minimum", {.minimum = {350, 250}}, {219, 260}, {}, {350, 260}},
      {"above the maximum", {.maximum = Size{700, 500}}, {900, 400}, {}, {700, 400}},
      {"a maximum below the minimum is no maximum", {.minimum = {350, 250}, .maximum = Size{100, 100}},
       {900, 100}, {}, {900, 250}},
      {"whole steps, rounded down", terminal, {320, 245}, {}, {316, 238}},
      {"on a step already", terminal, {316, 238}, {}, {316, 238}},
      {"rounded up to the first step above the minimum", terminal, {1, 1}, {}, {40, 56}},
      {"the caller's floor counts as a minimum", terminal, {1, 1}, {120, 80}, {124, 82}},
      {"the window's maximum wins over the caller's floor", {.maximum = Size{100, 60}}, {90, 50}, {120, 80},
       {100, 60}},
      {"no whole step between the limits: the limits win",
       {.minimum = {101, 101}, .maximum = Size{104, 104}, .base = {0, 0}, .increment = {10, 10}}, {200, 1}, {},
       {104, 101}},
      {"an open side of the maximum", {.maximum = Size{std::numeric_limits<double>::infinity(), 300}}, {5000, 5000},
       {}, {5000, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.limits.constrain(c.asked, c.floor), c.expected) << c.name;
}

// A shape outside the aspect range changes one side: the lead stays and the other side
// follows it, a whole number of points rounded into the range; the limits and the steps
// come first where they disagree with it.
TEST(SizeLimits, ConstrainKeepsTheAspectRangeAfterTheLimitsAndTheSteps) {
  using Lead = SizeLimits::Lead;
  // Both ends are equal, so one exact shape is allowed and each other shape must change a side.
  const SizeLimits fourThirds{.minimumAspect = 4.0 / 3, .maximumAspect = 4.0 / 3};
  // The lead names the side that is kept; inside shrinks whichever side is too long. Rounding goes
  // towards the allowed side: a height of 260 gives 346.67 and becomes 346 when the width shrinks,
  // a height of 400 gives 533.33 and becomes 534 when it grows. With an aspect base of 10 by 30, a
  // width of 650 counts as 640, whose height of 360 plus 30 makes 390. In the last row 415 steps
  // down to 410, which asks for 307.5 and takes the step at 310.
  const struct {
    const char* name;
    SizeLimits limits;
    Size asked;
    Lead lead;
    Size expected;
  } cases[] = {
      {"too wide, the width leads: the height grows", fourThirds, {420, 260}, Lead::width, {420, 315}},
      {"too wide, the height leads: the width shrinks", fourThirds, {420, 260}, Lead::height, {346, 260}},
      {"too wide, inside the size asked: the width shrinks", fourThirds, {420, 260}, Lead::inside, {346, 260}},
      {"too tall, the width leads: the height shrinks", fourThirds, {400, 400}, Lead::width, {400, 300}},
      {"too tall, the height leads: the width grows", fourThirds, {400, 400}, Lead::height, {534, 400}},
      {"too tall, inside the size asked: the height shrinks", fourThirds, {400, 400}, Lead::inside, {400, 300}},
      {"a shape within the range stays", {.minimumAspect = 1, .maximumAspect = 2}, {300, 200}, Lead::width,
       {300, 200}},
      {"one end only", {.minimumAspect = 1}, {200, 300}, Lead::width, {200, 200}},
      {"the shape is measured less the aspect's base",
       {.minimumAspect = 16.0 / 9, .maximumAspect = 16.0 / 9, .aspectBase = {10, 30}}, {650, 400}, Lead::width,
       {650, 390}},
      {"a range whose ends cross holds no shape", {.minimumAspect = 2, .maximumAspect = 1}, {300, 300}, Lead::width,
       {300, 300}},
      {"the follower stops at its maximum and the lead follows it back",
       {.maximum = Size{1000, 450}, .minimumAspect = 4.0 / 3, .maximumAspect = 4.0 / 3}, {800, 450}, Lead::width,
       {600, 450}},
      {"the limits win over the shape",
       {.minimum = {600, 0}, .maximum = Size{1000, 400}, .minimumAspect = 1, .maximumAspect = 1}, {600, 400},
       Lead::inside, {600, 400}},
      {"the steps win over the shape",
       {.increment = {10, 10}, .minimumAspect = 4.0 / 3, .maximumAspect = 4.0 / 3}, {415, 300}, Lead::width,
       {410, 310}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.limits.constrain(c.asked, {}, c.lead), c.expected) << c.name;
}

TEST(SizeLimits, FitHoldsTheAnchorCorner) {
  const SizeLimits limits{.minimum = {200, 100}};
  const Rect frame(100, 100, 50, 40);  // corners (100, 100) and (150, 140)
  // The window grows from 50 by 40 to 200 by 100 away from the anchor. Holding the right edge at
  // 150 puts the left one at 150 - 200 = -50; holding the bottom at 140 puts the top at 140 - 100
  // = 40.
  const struct {
    Corner anchor;
    Rect expected;
  } cases[] = {
      {Corner::topLeft, Rect(100, 100, 200, 100)},
      {Corner::topRight, Rect(-50, 100, 200, 100)},
      {Corner::bottomLeft, Rect(100, 40, 200, 100)},
      {Corner::bottomRight, Rect(-50, 40, 200, 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(limits.fit(frame, c.anchor), c.expected) << static_cast<int>(c.anchor);
}

// A window that cannot fill a zone keeps to the zone's outer corner, where the zone meets
// the screen's edges.
TEST(SizeLimits, AZoneIsFittedInTheCornerItHoldsAgainstTheScreenEdges) {
  const SizeLimits small{.maximum = Size{300, 200}};
  const Rect area(0, 0, 1000, 800);
  // A half touches two corners of the area and holds the left or the top one of them. Maximize
  // holds the top left, while center has no edge to hold and stays centred: (1000 - 300) / 2 = 350
  // and (800 - 200) / 2 = 300.
  const struct {
    SnapZone zone;
    Rect expected;
  } cases[] = {
      {SnapZone::leftHalf, Rect(0, 0, 300, 200)},       {SnapZone::rightHalf, Rect(700, 0, 300, 200)},
      {SnapZone::topHalf, Rect(0, 0, 300, 200)},        {SnapZone::bottomHalf, Rect(0, 600, 300, 200)},
      {SnapZone::topLeft, Rect(0, 0, 300, 200)},        {SnapZone::topRight, Rect(700, 0, 300, 200)},
      {SnapZone::bottomLeft, Rect(0, 600, 300, 200)},   {SnapZone::bottomRight, Rect(700, 600, 300, 200)},
      {SnapZone::maximize, Rect(0, 0, 300, 200)},       {SnapZone::center, Rect(350, 300, 300, 200)},
  };
  for (const auto& c : cases) {
    const Rect zone = frame(c.zone, area, {600, 500}, 0, SideFraction::half);
    EXPECT_EQ(fitted(c.zone, zone, small), c.expected) << rawValue(c.zone);
    // Empty limits must return the zone unchanged, whichever corner it would hold.
    EXPECT_EQ(fitted(c.zone, zone, SizeLimits{}), zone) << rawValue(c.zone) << " without limits";
  }
  // A window of one shape takes the largest part of a zone it fills in that shape.
  const SizeLimits picture{.minimumAspect = 4.0 / 3, .maximumAspect = 4.0 / 3};
  const Rect wide(0, 0, 1280, 800);
  EXPECT_EQ(fitted(SnapZone::leftHalf, frame(SnapZone::leftHalf, wide, {}, 0, SideFraction::half), picture),
            Rect(0, 0, 640, 480));
  EXPECT_EQ(fitted(SnapZone::rightHalf, frame(SnapZone::rightHalf, wide, {}, 0, SideFraction::half), picture),
            Rect(640, 0, 640, 480));
  EXPECT_EQ(fitted(SnapZone::maximize, wide, picture), Rect(0, 0, 1066, 800));
  // A quarter smaller than the window's minimum: the window keeps its minimum, from the
  // zone's corner outwards.
  const Rect quarter = frame(SnapZone::bottomRight, Rect(0, 0, 600, 400), {}, 0, SideFraction::half);
  EXPECT_EQ(fitted(SnapZone::bottomRight, quarter, SizeLimits{.minimum = {350, 250}}), Rect(250, 150, 350, 250));
}

}  // namespace
}  // namespace kestrova
