/*
 * Checks how monitor descriptions and an optional work area become a list of displays, and how
 * rectangles are converted between a bottom-left and a top-left origin. The snapshot is a plain
 * function of its arguments, while the conversion reads the primary height from a shared source
 * that the test must set and clear.
 */
#include "kit/accessibility/screen_snapshot_source.h"

#include <gtest/gtest.h>

#include "kit/geometry/coordinate_space.h"

namespace kestrova {
namespace {

TEST(ScreenSnapshotTest, PrimaryFirstUsableFrameFromTheWorkAreaAndClampedRefresh) {
  const std::vector<MonitorDescription> monitors = {
      {.id = 70, .frame = Rect(1920, 0, 1280, 1024), .primary = false, .refreshRate = 59.94},
      {.id = 65, .frame = Rect(0, 0, 1920, 1080), .primary = true, .refreshRate = 300},
      {.id = 66, .frame = Rect(0, 1080, 800, 600), .primary = false, .refreshRate = 0},
      {.id = 70, .frame = Rect(0, 0, 10, 10), .primary = false, .refreshRate = 60},  // same id again
      {.id = 71, .frame = Rect(5000, 0, 0, 0), .primary = false, .refreshRate = 60},  // empty
      {.id = 72, .frame = Rect(3200, 0, 640, 480), .primary = false, .refreshRate = 12},
  };
  // The work area spans the first two monitors without a 30-point top panel.
  const Rect workArea(0, 30, 3200, 1050);
  // Ids 70, 65, 66, 70, 71, 72 come out as 65, 70, 66, 72: the primary moves to the front, the
  // rest keep their order, and a repeated id keeps its first entry.
  const auto snapshot = screenSnapshot(monitors, workArea);
  // The usable frame is the overlap with the work area: monitor 70 loses 30 points at the top,
  // 1024 - 30 = 994. Monitors 66 and 72 merely touch its edge, so they keep their whole frame.
  // Rates are rounded and held between 30 and 240, and 0 becomes 60.
  const std::vector<DisplayGeometry> expected = {
      DisplayGeometry(65, Rect(0, 0, 1920, 1080), Rect(0, 30, 1920, 1050), 240),
      DisplayGeometry(70, Rect(1920, 0, 1280, 1024), Rect(1920, 30, 1280, 994), 60),
      DisplayGeometry(66, Rect(0, 1080, 800, 600), Rect(0, 1080, 800, 600), 60),  // outside: the monitor
      DisplayGeometry(72, Rect(3200, 0, 640, 480), Rect(3200, 0, 640, 480), 30),
  };
  EXPECT_EQ(snapshot.displays(), expected);

  const auto withoutWindowManager = screenSnapshot(monitors, std::nullopt);
  EXPECT_EQ(withoutWindowManager.displays()[0].usableFrame, Rect(0, 0, 1920, 1080));
  EXPECT_TRUE(screenSnapshot({}, workArea).displays().empty());
}

TEST(CoordinateSpaceTest, FlipsAroundThePrimaryDisplaysHeight) {
  struct Case {
    Rect cocoa;
    Rect topLeft;
  };
  // The flipped y is height - y - rectangle height: 900 - 100 - 50 = 750 and 900 - 900 - 1080 =
  // -1080. The same formula undoes itself, so each pair is checked both ways.
  const Case cases[] = {
      {Rect(100, 100, 200, 50), Rect(100, 750, 200, 50)},
      {Rect(0, 900, 1920, 1080), Rect(0, -1080, 1920, 1080)},  // a display above the primary one
  };
  CoordinateSpace::setPrimaryHeightSource([] { return 900.0; });
  for (const auto& c : cases) {
    EXPECT_EQ(CoordinateSpace::topLeft(c.cocoa), c.topLeft);
    EXPECT_EQ(CoordinateSpace::cocoa(c.topLeft), c.cocoa);
  }
  // The source is shared by the whole process, so it is cleared here. The height then counts as 0,
  // and y becomes 0 - 2 - 4 = -6.
  CoordinateSpace::setPrimaryHeightSource(nullptr);
  EXPECT_EQ(CoordinateSpace::primaryHeight(), 0);
  EXPECT_EQ(CoordinateSpace::topLeft(Rect(1, 2, 3, 4)), Rect(1, -6, 3, 4));
}

}  // namespace
}  // namespace kestrova
