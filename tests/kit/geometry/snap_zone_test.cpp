/*
 * Checks the path from a snap zone to a window frame, and the text forms a zone can be read from
 * or shown as. The zone's frame function is tested first on bare rectangles, then through the
 * window placement calls, which take the usable frame of a display and add their own handling of
 * the gap. The remaining tests cover the tolerant token parser and the strict raw values, which
 * must not be mixed up.
 */
#include "kit/geometry/snap_zone.h"

#include <gtest/gtest.h>

#include "kit/geometry/snap_configuration.h"
#include "kit/geometry/window_placement.h"

namespace kestrova {
namespace {

struct FrameCase {
  SnapZone zone;
  Rect area;
  // Space kept free at the outer edges of the area. It is limited so that some area is left, and a
  // negative value counts as 0.
  double gap;
  // Share of the area a half zone takes. The quarter rows pass a third and still get half of each
  // side.
  SideFraction fraction;
  Rect expected;
};

TEST(SnapZoneFrame, EveryZoneWithGapAndSideFraction) {
  const Rect usable(0, 25, 1440, 875);
  const Size window{800, 600};
  // The gap is taken off the area first and the rest is divided: 1000 × 800 with gap 10 leaves 980
  // × 780, so a quarter is 490 × 390. Neighbouring quarters meet at x = 500 with no gap between
  // them. A side fraction of a third makes the right half start at 1440 - 480 = 960. Center keeps
  // fractions of a point: 25 + (875 - 600) / 2 = 162.5.
  const FrameCase cases[] = {
      {SnapZone::leftHalf, usable, 0, SideFraction::half, Rect(0, 25, 720, 875)},
      {SnapZone::rightHalf, usable, 0, SideFraction::half, Rect(720, 25, 720, 875)},
      {SnapZone::leftHalf, usable, 0, SideFraction::third, Rect(0, 25, 480, 875)},
      {SnapZone::rightHalf, usable, 0, SideFraction::third, Rect(960, 25, 480, 875)},
      {SnapZone::topHalf, Rect(0, 0, 1000, 800), 0, SideFraction::quarter, Rect(0, 0, 1000, 200)},
      {SnapZone::bottomHalf, Rect(0, 0, 1000, 800), 0, SideFraction::quarter, Rect(0, 600, 1000, 200)},
      {SnapZone::topLeft, Rect(0, 0, 1000, 800), 10, SideFraction::third, Rect(10, 10, 490, 390)},
      {SnapZone::topRight, Rect(0, 0, 1000, 800), 10, SideFraction::third, Rect(500, 10, 490, 390)},
      {SnapZone::bottomLeft, Rect(0, 0, 1000, 800), 10, SideFraction::third, Rect(10, 400, 490, 390)},
      {SnapZone::bottomRight, Rect(0, 0, 1000, 800), 10, SideFraction::third, Rect(500, 400, 490, 390)},
      {SnapZone::maximize, usable, 10, SideFraction::half, Rect(10, 35, 1420, 855)},
      {SnapZone::maximize, Rect(0, 0, 100, 16), 10, SideFraction::half, Rect(7, 7, 86, 2)},  // gap capped at 16/2 - 1
      {SnapZone::maximize, Rect(0, 0, 1, 1), 10, SideFraction::half, Rect(0, 0, 1, 1)},
      {SnapZone::maximize, usable, -5, SideFraction::half, usable},
      {SnapZone::center, usable, 0, SideFraction::half, Rect(320, 162.5, 800, 600)},
      {SnapZone::center, Rect(0, 0, 1440, 875), 0, SideFraction::half, Rect(320, 137.5, 800, 600)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame(c.zone, c.area, window, c.gap, c.fraction), c.expected) << rawValue(c.zone);
  }
}

TEST(SnapZoneFrame, CenterKeepsTheWindowSizeWhereItFits) {
  // Each side is limited by itself: 2000 shrinks to the area's 1440, while 500 stays and is
  // centred at (875 - 500) / 2 = 187.5.
  EXPECT_EQ(frame(SnapZone::center, Rect(0, 0, 1440, 875), {2000, 500}, 0, SideFraction::half),
            Rect(0, 187.5, 1440, 500));
  // A negative width becomes 0, which puts the empty frame on the middle line at x = 50.
  EXPECT_EQ(frame(SnapZone::center, Rect(0, 0, 100, 100), {-30, 40}, 0, SideFraction::half), Rect(50, 30, 0, 40));
}

TEST(WindowPlacement, PlanClampsTheGapAndTargetFramePassesItOn) {
  const DisplayGeometry display(0, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 900));
  SnapConfiguration configuration;
  // The plan lowers 500 to 200, leaving 1440 - 400 = 1040 by 900 - 400 = 500. The quarter fraction
  // then gives the left half 1040 / 4 = 260.
  configuration.gap = 500;
  configuration.sideFraction = SideFraction::quarter;
  const FramePlan wide = WindowPlacement::plan(SnapZone::maximize, {800, 600}, display, configuration);
  EXPECT_EQ(wide, (FramePlan{Rect(200, 200, 1040, 500), WindowWritePlan::verifiedFullFrame}));
  EXPECT_EQ(WindowPlacement::plan(SnapZone::leftHalf, {800, 600}, display, configuration).frame,
            Rect(200, 200, 260, 500));
  configuration.gap = -5;
  EXPECT_EQ(WindowPlacement::plan(SnapZone::maximize, {}, display, configuration).frame, display.usableFrame);
  EXPECT_EQ(WindowPlacement::targetFrame(SnapZone::maximize, {}, display, -5, SideFraction::half), display.usableFrame);
  // The direct call does not apply the plan's limit of 200: 300 is used in full, leaving 1440 -
  // 600 = 840 by 900 - 600 = 300.
  EXPECT_EQ(WindowPlacement::targetFrame(SnapZone::maximize, {}, display, 300, SideFraction::half),
            Rect(300, 300, 840, 300));
}

TEST(SnapZoneToken, AcceptsTheSpellingsAndRefusesTheRest) {
  // Case is ignored and space around the text is trimmed, including the no-break and ideographic
  // spaces. Between the words one space, hyphen, underscore or nothing may stand, but two spaces
  // or a trailing underscore are refused. Aliases match as they are listed, so "fullscreen" works
  // and "full screen" does not. Bytes that are not valid UTF-8 give no zone.
  const std::pair<const char*, std::optional<SnapZone>> cases[] = {
      {"Top Left", SnapZone::topLeft},      {"top-left", SnapZone::topLeft},
      {"TOP_LEFT", SnapZone::topLeft},      {"topLeft", SnapZone::topLeft},
      {"topleft", SnapZone::topLeft},       {"left half", SnapZone::leftHalf},
      {"Left-Half", SnapZone::leftHalf},    {"bottomright", SnapZone::bottomRight},
      {"  MAX \n", SnapZone::maximize},     {"\u00a0full\u3000", SnapZone::maximize},
      {"fullscreen", SnapZone::maximize},   {"fill", SnapZone::maximize},
      {"center", SnapZone::center},         {"left", SnapZone::leftHalf},
      {"Right", SnapZone::rightHalf},       {"top", SnapZone::topHalf},
      {"bottom", SnapZone::bottomHalf},     {"full screen", std::nullopt},
      {"middle", std::nullopt},             {"", std::nullopt},
      {"left  half", std::nullopt},         {"left_half_", std::nullopt},
      {"centre", std::nullopt},             {"\xff\xfe", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(snapZoneFromToken(text), expected) << text;
}

TEST(SnapZone, RawValuesAndLabels) {
  // Raw values must survive the round trip for all zones and are case-sensitive, unlike the tokens
  // above.
  for (const SnapZone zone : kAllSnapZones) EXPECT_EQ(fromRawValue<SnapZone>(rawValue(zone)), zone);
  EXPECT_EQ(fromRawValue<SnapZone>("lefthalf"), std::nullopt);
  EXPECT_EQ(previewLabel(SnapZone::topRight), "top-right quarter");
  EXPECT_EQ(token(SnapZone::bottomHalf), "bottom_half");
  EXPECT_EQ(kind(SnapZone::maximize), ZoneKind::maximize);
  EXPECT_EQ(kind(SnapZone::bottomLeft), ZoneKind::quarters);
  EXPECT_EQ(value(SideFraction::third), 0.3333333333333333);
}

}  // namespace
}  // namespace kestrova
