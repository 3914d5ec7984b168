/*
 * Checks which snap zone a pointer position picks on a display, given the enabled zone kinds and
 * the trigger thickness. The first test runs a table and builds a new resolver per row, so no
 * state passes between rows. The others cover displays too narrow for separate bands, settings
 * that turn snapping off, and the choice of display frame.
 */
#include "kit/geometry/snap_resolver.h"

#include <cmath>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "kit/geometry/snap_configuration.h"

namespace kestrova {
namespace {

constexpr Rect kDisplay(0, 0, 1440, 900);
const std::set<ZoneKind> kDragKinds = {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize};

struct ZoneCase {
  std::set<ZoneKind> kinds;
  Point cursor;
  std::optional<SnapZone> expected;
};

TEST(SnapResolver, PicksTheZoneUnderThePointerWithTheEnabledKinds) {
  const std::set<ZoneKind> noMaximize = {ZoneKind::halves, ZoneKind::quarters};
  const std::set<ZoneKind> noQuarters = {ZoneKind::halves, ZoneKind::maximize};
  const std::set<ZoneKind> halvesOnly = {ZoneKind::halves};
  const std::set<ZoneKind> withCenter = {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize, ZoneKind::center};
  // With thickness 60 the bands are x up to 60 or from 1380, and y up to 60 or from 840. At (30,
  // 30) the left and top bands overlap: quarters win, then maximize, then the left half, and the
  // top half comes last. A quarter needs two bands, so quarters alone give nothing at (700, 10).
  const ZoneCase cases[] = {
      {kDragKinds, {30, 30}, SnapZone::topLeft},
      {kDragKinds, {1420, 890}, SnapZone::bottomRight},
      {kDragKinds, {1420, 10}, SnapZone::topRight},
      {kDragKinds, {10, 890}, SnapZone::bottomLeft},
      {kDragKinds, {700, 10}, SnapZone::maximize},
      {kDragKinds, {5, 450}, SnapZone::leftHalf},
      {kDragKinds, {1435, 450}, SnapZone::rightHalf},
      {kDragKinds, {700, 880}, SnapZone::bottomHalf},
      {kDragKinds, {700, 450}, std::nullopt},
      {kDragKinds, {60, 60}, SnapZone::topLeft},  // the trigger band includes its edge
      {kDragKinds, {61, 60}, SnapZone::maximize},
      {kDragKinds, {1440, 450}, SnapZone::rightHalf},  // the maximum edge is on the display
      {kDragKinds, {1440.5, 450}, std::nullopt},
      {kDragKinds, {-0.5, 450}, std::nullopt},
      {withCenter, {700, 450}, std::nullopt},  // center is never triggered by a drag
      {noMaximize, {700, 10}, SnapZone::topHalf},
      {noQuarters, {30, 30}, SnapZone::maximize},
      {noQuarters, {30, 890}, SnapZone::leftHalf},
      {halvesOnly, {30, 30}, SnapZone::leftHalf},
      {halvesOnly, {700, 10}, SnapZone::topHalf},
      {{ZoneKind::quarters}, {700, 10}, std::nullopt},
      {{ZoneKind::maximize}, {30, 890}, std::nullopt},
      {{}, {30, 30}, std::nullopt},
  };
  for (const auto& c : cases) {
    const SnapResolver resolver(c.kinds, 60);
    EXPECT_EQ(resolver.zone(c.cursor, kDisplay), c.expected) << c.cursor.x << "," << c.cursor.y;
  }
}

TEST(SnapResolver, NarrowDisplaysPreferLeftAndTop) {
  // On a display 100 wide the left band ends at 60 and the right one starts at 40, so x = 50 lies
  // in both.
  const SnapResolver resolver(kDragKinds, 60);
  const Rect narrow(0, 0, 100, 900);
  EXPECT_EQ(resolver.zone({50, 450}, narrow), SnapZone::leftHalf);
  const SnapResolver halves({ZoneKind::halves}, 60);
  EXPECT_EQ(halves.zone({700, 50}, Rect(0, 0, 1440, 100)), SnapZone::topHalf);
}

TEST(SnapResolver, NoThicknessOrSnappingOffGivesNoZone) {
  SnapConfiguration off;
  off.enabled = false;
  SnapConfiguration thin;
  thin.triggerThickness = 0;
  SnapConfiguration negative;
  negative.triggerThickness = -5;
  for (const auto& configuration : {off, thin, negative}) {
    const SnapResolver resolver(configuration);
    // The pointer sits exactly on the corner, so a zero thickness must mean no band at all, not a
    // band of just the edge.
    EXPECT_EQ(resolver.zone({0, 0}, kDisplay), std::nullopt);
    EXPECT_EQ(resolver.zone({0, 450}, kDisplay), std::nullopt);
  }
  EXPECT_EQ(SnapResolver(off).enabledKinds(), std::set<ZoneKind>{});
  EXPECT_EQ(SnapResolver(negative).triggerThickness(), 0);
  // Comparisons with NaN are false, so the clamp to 0 has to hold for it as well as for negative
  // numbers.
  EXPECT_EQ(SnapResolver(kDragKinds, std::nan("")).triggerThickness(), 0);
}

TEST(SnapResolver, UsesTheWholeDisplayFrameNotTheUsableFrame) {
  const DisplayGeometry display(1, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875));
  // y = 0 lies above the usable frame, which starts at 25, so this fails if the resolver measures
  // from that frame.
  EXPECT_EQ(SnapResolver(kDragKinds, 60).zone({700, 0}, display), SnapZone::maximize);
}

}  // namespace
}  // namespace kestrova
