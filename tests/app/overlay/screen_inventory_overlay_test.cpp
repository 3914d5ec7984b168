#include "app/overlay/screen_inventory_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "kit/support/main_executor.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "test_app_overlay";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
}

ScreenInventorySnapshot snapshot(int items, Rect display = Rect(0, 0, 800, 600)) {
  ScreenInventorySnapshot s;
  s.profileName = "UI Elements";
  s.displayBounds = display;
  for (int i = 0; i < items; ++i) {
    ScreenInventoryItem item;
    item.id = std::to_string(i);
    item.label = "Item\n" + std::to_string(i + 1);
    item.desktopBox = Rect(display.minX() + 20 + 30 * i, display.minY() + 100, 24, 24);
    s.items.push_back(item);
  }
  return s;
}

struct OverlayTest : ::testing::Test {
  void SetUp() override { ensureApplication(); }
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
};

TEST_F(OverlayTest, DrawsOneOutlineAndOneLineTagPerItemOverTheDisplay) {
  ScreenInventoryOverlay overlay(loop);
  EXPECT_FALSE(overlay.window()->isVisible());
  auto s = snapshot(3, Rect(0, 0, 800, 600));
  s.items[1].desktopBox = Rect(50, 50, 1, 40);  // too thin: nothing drawn, number kept
  overlay.show(s, 8s);
  EXPECT_TRUE(overlay.window()->isVisible());
  EXPECT_EQ(overlay.window()->geometry(), QRect(0, 0, 800, 600));
  ASSERT_EQ(overlay.visibleOutlines().size(), 2u);
  const auto tags = overlay.visibleTags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(ScreenInventoryOverlay::tagText(tags[0]), "1 Item 1");
  EXPECT_EQ(ScreenInventoryOverlay::tagText(tags[1]), "3 Item 3");
  EXPECT_EQ(overlay.visibleOutlines()[1]->geometry(), QRect(80, 100, 24, 24));
  EXPECT_EQ(tags[1]->geometry().bottom() + 1, 100) << "the tag sits above its box";
  EXPECT_EQ(ScreenInventoryOverlay::tagText(overlay.header()), "UI Elements: 3 items");
  EXPECT_EQ(overlay.header()->geometry().topLeft(), QPoint(12, 12));
  EXPECT_TRUE(overlay.window()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(overlay.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(overlay.window()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
}

TEST_F(OverlayTest, ThePoolOnlyGrowsAndSurplusViewsAreHidden) {
  ScreenInventoryOverlay overlay(loop);
  overlay.show(snapshot(20), 8s);
  const std::vector<QWidget*> first = overlay.visibleOutlines();
  overlay.show(snapshot(12), 8s);
  EXPECT_EQ(overlay.poolSize(), 20u);
  const auto second = overlay.visibleOutlines();
  ASSERT_EQ(second.size(), 12u);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), first.begin())) << "views are reused";
}

TEST_F(OverlayTest, HidesAfterTheLatestShowsDurationAndNeverEarlier) {
  struct Case {
    const char* name;
    std::chrono::milliseconds duration;
    Duration visibleUntil;
  } cases[] = {{"eight seconds", 8s, 8s}, {"zero", 0ms, 500ms}, {"negative", -3s, 500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenInventoryOverlay overlay(loop);
    overlay.show(snapshot(1), c.duration);
    loop->runFor(c.visibleUntil - 1ms);
    EXPECT_TRUE(overlay.window()->isVisible());
    loop->runFor(1ms);
    EXPECT_FALSE(overlay.window()->isVisible());
  }

  ScreenInventoryOverlay overlay(loop);
  overlay.show(snapshot(1), 8s);
  loop->runFor(5s);
  overlay.show(snapshot(2), 8s);
  loop->runFor(7s);
  EXPECT_TRUE(overlay.window()->isVisible()) << "the first show's timer is void";
  loop->runFor(1s);
  EXPECT_FALSE(overlay.window()->isVisible());

  overlay.show(snapshot(1), 8s);
  overlay.hide();
  EXPECT_FALSE(overlay.window()->isVisible());
  loop->runFor(1s);
  overlay.show(snapshot(1), 8s);
  loop->runFor(7500ms);
  EXPECT_TRUE(overlay.window()->isVisible()) << "a hidden show's timer never hides a newer one";
}

TEST_F(OverlayTest, APendingHideOutlivingTheOverlayDoesNothing) {
  {
    ScreenInventoryOverlay overlay(loop);
    overlay.show(snapshot(1), 1s);
  }
  EXPECT_NO_FATAL_FAILURE(loop->runFor(2s));
}

}  // namespace
}  // namespace kestrova::app
