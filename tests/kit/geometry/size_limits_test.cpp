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

TEST(SizeLimits, FitHoldsTheAnchorCorner) {
  const SizeLimits limits{.minimum = {200, 100}};
  const Rect frame(100, 100, 50, 40);  // corners (100, 100) and (150, 140)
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
    EXPECT_EQ(fitted(c.zone, zone, SizeLimits{}), zone) << rawValue(c.zone) << " without limits";
  }
  // A quarter smaller than the window's minimum: the window keeps its minimum, from the
  // zone's corner outwards.
  const Rect quarter = frame(SnapZone::bottomRight, Rect(0, 0, 600, 400), {}, 0, SideFraction::half);
  EXPECT_EQ(fitted(SnapZone::bottomRight, quarter, SizeLimits{.minimum = {350, 250}}), Rect(250, 150, 350, 250));
}

}  // namespace
}  // namespace kestrova
