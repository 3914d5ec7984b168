/*
 * Exercises SnapOverlay on Qt's offscreen platform, so no real desktop is touched. Each test makes
 * its own overlay after application() has created the QApplication, since widgets cannot exist
 * without one. The tests then look at the overlay's QWidget from outside: its geometry, label and
 * colour for a series of previews, its window flags and focus, and the mask it wears when nothing
 * composites the desktop.
 */
#include "app/overlay/snap_overlay.h"

#include <gtest/gtest.h>

#include "offscreen_application.h"

#include <QApplication>
#include <QRegion>
#include <QWidget>

namespace kestrova::app {
namespace {

QApplication& application() { return testing::offscreenApplication(); }

TEST(SnapOverlay, ShowsEachZonesStyleOverItsFrameReusingOneWindow) {
  application();
  SnapOverlay overlay;
  QWidget* window = overlay.window();
  EXPECT_FALSE(window->isVisible()) << "hidden until the first preview";

  struct Case {
    SnapZone zone;
    Rect frame;
    const char* label;
    QColor colour;
  };
  const Case cases[] = {
      {SnapZone::topLeft, Rect(0, 25, 720, 437.5), "Top-Left Quarter", QColor(48, 176, 199)},
      {SnapZone::leftHalf, Rect(0, 30, 800, 970), "Left", QColor(0, 122, 255)},
      {SnapZone::maximize, Rect(0, 30, 1600, 970), "Maximize", QColor(52, 199, 89)},
      {SnapZone::bottomRight, Rect(800, 515, 800, 485), "Bottom-Right Quarter", QColor(48, 176, 199)},
      {SnapZone::center, Rect(400, 300, 800, 400), "Center", QColor(175, 82, 222)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    overlay.show(ZonePreview{c.zone, c.frame});
    EXPECT_EQ(overlay.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(overlay.labelText().toStdString(), c.label);
    EXPECT_EQ(overlay.colour(), c.colour);
    const Rect f = c.frame;
    // Window geometry is in whole pixels, so each value is rounded on its own: the first case's
    // height of 437.5 becomes 438, as lround takes halves away from zero.
    EXPECT_EQ(window->geometry(), QRect(int(std::lround(f.minX())), int(std::lround(f.minY())),
                                        int(std::lround(f.width())), int(std::lround(f.height()))));
  }

  overlay.hide();
  EXPECT_FALSE(window->isVisible());
  // A second hide on an already hidden overlay must change nothing.
  overlay.hide();
  EXPECT_FALSE(window->isVisible());
}

TEST(SnapOverlay, NeverTakesFocusOrInputAndStaysOutOfTheWindowList) {
  application();
  SnapOverlay overlay;
  const Qt::WindowFlags flags = overlay.window()->windowFlags();
  for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                              Qt::WindowTransparentForInput, Qt::X11BypassWindowManagerHint}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_TRUE(overlay.window()->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(overlay.window()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // The flags alone do not prove the behaviour, so a shown overlay is checked for activation and
  // focus too.
  overlay.show(ZonePreview{SnapZone::leftHalf, Rect(0, 0, 800, 1000)});
  EXPECT_FALSE(overlay.window()->isActiveWindow());
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST(SnapOverlay, WithoutCompositingOnlyTheOutlineAndLabelPlateShow) {
  application();
  SnapOverlay overlay;
  ASSERT_TRUE(overlay.drawsOutlineOnly()) << "no compositing manager offscreen";
  overlay.show(ZonePreview{SnapZone::leftHalf, Rect(0, 0, 800, 1000)});
  const QRegion mask = overlay.window()->mask();
  EXPECT_TRUE(mask.contains(QPoint(0, 0))) << "border";
  // The frame is 800 wide from x 0, so 799 is its last column, while (400, 500) is its centre,
  // where the label plate sits.
  EXPECT_TRUE(mask.contains(QPoint(799, 500))) << "border";
  EXPECT_TRUE(mask.contains(QPoint(400, 500))) << "label plate";
  EXPECT_FALSE(mask.contains(QPoint(100, 100))) << "the desktop shows through the middle";
}

}  // namespace
}  // namespace kestrova::app
