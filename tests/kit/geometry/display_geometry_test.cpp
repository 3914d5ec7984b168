#include "kit/geometry/display_geometry.h"

#include <gtest/gtest.h>

#include "kit/geometry/screen_snapshot.h"

namespace kestrova {
namespace {

const ScreenSnapshot kTwoDisplays = ScreenSnapshot::fromDisplayFrames({Rect(0, 0, 1440, 900), Rect(1440, 0, 1920, 1080)});

struct LookupCase {
  Point point;
  std::optional<std::uint32_t> preferring;
  double hysteresis;
  std::optional<std::uint32_t> expected;
};

TEST(DisplayLookup, PreferredDisplayHasHysteresisWithoutItsMaximumEdges) {
  const LookupCase cases[] = {
      {{1451, 500}, 0u, 12, 0u},            // inside the grown frame of the first display
      {{1452, 500}, 0u, 12, 1u},            // the grown frame excludes its maximum edge
      {{1440, 500}, std::nullopt, 0, 0u},   // both contain it with edges: the earlier wins
      {{1440, 500}, 1u, 0, 1u},             // preferred and contained by its minimum edge
      {{1440, 500}, 0u, 0, 0u},             // not in the half-open frame, found by the edge rule
      {{1500, 500}, 0u, -20, 1u},           // a negative hysteresis grows nothing
      {{1435, 500}, 1u, -20, 0u},
      {{1445, 500}, 7u, 12, 1u},            // an unknown preferred id is ignored
      {{-100, 10}, std::nullopt, 0, 0u},    // outside every display: the nearest
      {{3500, 1000}, std::nullopt, 0, 1u},
      {{1440, 1000}, std::nullopt, 0, 1u},  // on the second display's minimum edge
  };
  for (const auto& c : cases) {
    const auto found = kTwoDisplays.display(c.point, c.preferring, c.hysteresis);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, c.expected) << c.point.x << "," << c.point.y;
  }
}

TEST(DisplayLookup, EqualDistancesKeepTheEarlierDisplayAndNoDisplaysGiveNone) {
  const auto gapped = ScreenSnapshot::fromDisplayFrames({Rect(0, 0, 100, 100), Rect(200, 0, 100, 100)});
  EXPECT_EQ(gapped.display({150, 50})->id, 0u);
  EXPECT_EQ(ScreenSnapshot::empty().display({0, 0}), std::nullopt);
  EXPECT_EQ(ScreenSnapshot::empty().displayFrame({0, 0}), std::nullopt);
}

TEST(DisplayGeometry, ClampsTheRefreshRateAndContainsItsEdges) {
  EXPECT_EQ(DisplayGeometry(0, {}, {}, 0).maximumFramesPerSecond, 30);
  EXPECT_EQ(DisplayGeometry(0, {}, {}, 500).maximumFramesPerSecond, 240);
  EXPECT_EQ(DisplayGeometry(0, {}, {}, 120).maximumFramesPerSecond, 120);
  const DisplayGeometry display(0, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875));
  EXPECT_TRUE(display.containsCursor({1440, 900}));
  EXPECT_FALSE(display.containsCursor({1440.01, 900}));
}

TEST(DisplayLookup, DisplayFramesAreTheUsableFrames) {
  const ScreenSnapshot snapshot({DisplayGeometry(4, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875), 60)});
  EXPECT_EQ(snapshot.displayFrames(), std::vector<Rect>{Rect(0, 25, 1440, 875)});
  EXPECT_EQ(snapshot.displayFrame({5, 5}), Rect(0, 25, 1440, 875));
  const auto fromFrames = ScreenSnapshot::fromDisplayFrames({Rect(0, 0, 10, 10), Rect(10, 0, 10, 10)});
  EXPECT_EQ(fromFrames.displays()[1], DisplayGeometry(1, Rect(10, 0, 10, 10), Rect(10, 0, 10, 10), 60));
}

}  // namespace
}  // namespace kestrova
