/*
 * Shows a ScreenInventoryPanel, feeds it snapshots, progress and status texts, and reads the
 * result back from the widgets in its window. The fixture makes the QApplication before a test
 * body builds a panel, and supplies a ManualClock, so elapsed time moves only when a test advances
 * it. Button clicks are followed through the panel's model to the onCommand callback, and closing
 * is followed to onClose.
 */
#include "app/panels/screen_inventory_panel.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "panels_test_support.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;

ScreenInventorySnapshot snapshot() {
  ScreenInventorySnapshot s;
  s.profileName = "UI Elements";
  s.displayBounds = Rect(0, 0, 1440, 900);
  for (int i = 0; i < 2; ++i) {
    ScreenInventoryItem item;
    item.id = std::to_string(i);
    // The first label carries markup and a line break, the second is 1,048,576 characters long;
    // both must end up as short plain text.
    item.label = i == 0 ? "<b>Save</b>\nnow" : std::string(1 << 20, 'x');
    item.sourceTaskID = "windows";
    item.desktopBox = Rect(100, 100 + 40 * i, 24, 24);
    // The centre of the 24 by 24 box: for item 1 the box starts at y 140, and 140 + 12 = 152 = 112
    // + 40.
    item.desktopPoint = Point{112, 112 + 40.0 * i};
    s.items.push_back(item);
  }
  return s;
}

std::vector<QPushButton*> buttons(QWidget* window, const QString& text) {
  std::vector<QPushButton*> out;
  for (auto* b : window->findChildren<QPushButton*>())
    if (b->text() == text) out.push_back(b);
  return out;
}

// findChildren also returns labels on hidden pages, so isVisibleTo filters them out; it works from
// the hide states below the window and does not need the window itself to be on screen.
bool showsText(QWidget* window, const QString& text) {
  for (auto* label : window->findChildren<QLabel*>())
    if (label->isVisibleTo(window) && label->text() == text) return true;
  return false;
}

struct PanelTest : ::testing::Test {
  void SetUp() override { testing::offscreenApplication(); }
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(PanelTest, ListsRowsWhoseButtonsReachTheOwnerOnlyWhenIdle) {
  ScreenInventoryPanel panel(clock);
  std::vector<std::pair<ScreenInventoryCommand, std::size_t>> calls;
  panel.model().onCommand = [&](const ScreenInventoryCommand& c, const ScreenInventorySnapshot& s) {
    calls.emplace_back(c, s.items.size());
  };
  panel.show(snapshot());
  QWidget* window = panel.window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Screen Inventory");
  EXPECT_GE(window->width(), 860);
  EXPECT_TRUE(showsText(window, "UI Elements - 2 items"));
  EXPECT_TRUE(showsText(window, "Window"));
  for (auto* label : window->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LT(label->text().size(), 1000) << "a megabyte label is cut";
  }

  const auto rightClicks = buttons(window, "Right Click");
  ASSERT_EQ(rightClicks.size(), 2u);
  // Item numbers count from 1, so the button at index 1 belongs to item 2, as does the command
  // below.
  EXPECT_EQ(rightClicks[1]->toolTip(), "Right-click item 2");
  rightClicks[1]->click();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, (ScreenInventoryCommand{2, ScreenInventoryActionKind::rightClick}));

  panel.setStatus("Running", true);
  EXPECT_FALSE(rightClicks[1]->isEnabled());
  EXPECT_FALSE(buttons(window, "Refresh")[0]->isEnabled());
  // Calling the model directly skips the disabled buttons, which shows that the busy state is
  // enforced there as well.
  panel.model().perform(ScreenInventoryActionKind::click, panel.model().rows()[0]);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PanelTest, LoadingViewShowsProgressAndElapsedTime) {
  ScreenInventoryPanel panel(clock);
  panel.showLoading("Building screen inventory...");
  QWidget* window = panel.window();
  EXPECT_TRUE(showsText(window, "Waiting for the next inventory stage..."));
  EXPECT_TRUE(showsText(window, "Elapsed 0s"));
  clock->advance(3s);
  // The 2 is shown as step 3, so the stage index counts from 0.
  panel.showProgress(ScreenInventoryProgress("Scanning", "Windows", 2, 5, 1));
  EXPECT_TRUE(showsText(window, "Step 3 of 5"));
  EXPECT_TRUE(showsText(window, "1 item so far"));
  EXPECT_TRUE(showsText(window, "Elapsed 3s"));
  panel.setStatus("Failed", false);
  EXPECT_TRUE(showsText(window, "No numbered items"));
}

TEST_F(PanelTest, CloseHidesAndCallsOnCloseOnceAndAHiddenPanelComesBack) {
  ScreenInventoryPanel panel(clock);
  int closes = 0;
  panel.onClose = [&] { ++closes; };
  panel.show(snapshot());
  QWidget* window = panel.window();
  // Accepted: a refused close would also refuse the program's end.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(panel.window(), window);
  // A status change alone brings the panel back, with the rows from before the close.
  panel.setStatus("Clicked item 1", false);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(panel.model().rows().size(), 2u);
}

// A failed scan's text ends with its advice: the status line shows all of it, wrapped to
// the panel at its smallest, every line in view.
TEST_F(PanelTest, AFailureShowsItsWholeTextWrapped) {
  const std::string failure =
      "No screen inventory was produced: the model \"locate-anything-3b\" at http://127.0.0.1:8080/v1 (the Agent "
      "Planner's endpoint) found no numbered items on the screen. Check that this endpoint serves that model and try "
      "again.";
  ScreenInventoryPanel panel(clock);
  panel.setStatus(failure, false);
  QWidget* window = panel.window();
  window->resize(window->minimumSize());
  // Lets the resize reach the layout; until then the label could still have its earlier size.
  QCoreApplication::processEvents();
  QLabel* status = nullptr;
  for (auto* label : window->findChildren<QLabel*>()) {
    if (label->isVisibleTo(window) && label->text() == QString::fromStdString(failure)) status = label;
  }
  ASSERT_NE(status, nullptr) << "the whole text, advice included";
  EXPECT_TRUE(status->wordWrap());
  // As one line the text is wider than the label, so the height check below really is about
  // wrapped lines.
  EXPECT_GT(status->fontMetrics().horizontalAdvance(status->text()), status->width()) << "longer than a line";
  EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line in view";
  EXPECT_LE(status->mapTo(window, QPoint(0, status->height())).y(), window->height());
}

}  // namespace
}  // namespace kestrova::app
