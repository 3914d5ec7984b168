/*
 * Drives the state behind an inventory panel through loading, progress, a finished list and
 * commands, and checks the texts derived from each state. Loading or progress starts a clock, and
 * showing a snapshot or setting a status that is not loading ends it. Rows are derived from the
 * current snapshot, and a command on a row is passed on only while a snapshot exists and nothing
 * is loading. Times are passed in as arguments, so elapsed texts are exact and need no waiting.
 */
#include "kit/inventory_views/screen_inventory_panel_model.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Action = ScreenInventoryActionKind;

// A fixed origin for the times below; the tests look only at differences from it.
const TimePoint t0{};

// The point defaults to the centre of the box, and the label equals the id.
ScreenInventoryItem item(std::string id, std::string source, Rect box = Rect(400, 76, 24, 24)) {
  ScreenInventoryItem i;
  i.id = id;
  i.label = id;
  i.sourceTaskID = std::move(source);
  i.desktopBox = box;
  i.desktopPoint = Point{box.midX(), box.midY()};
  return i;
}

ScreenInventorySnapshot snapshot(std::vector<ScreenInventoryItem> items, Rect display = Rect(0, 0, 1440, 900)) {
  ScreenInventorySnapshot s;
  s.profileName = "UI Elements";
  s.displayBounds = display;
  s.items = std::move(items);
  return s;
}

TEST(ScreenInventoryPanelModelTest, ShowLoadingDropsTheListAndStartsAFreshScan) {
  ScreenInventoryPanelModel model;
  int changes = 0;
  model.onChange = [&] { ++changes; };
  model.show(snapshot({item("a", "windows")}));
  model.showLoading("Building screen inventory...", t0);
  // One notification from show and one from showLoading: each call reports once, however many
  // fields it changes.
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(model.snapshot());
  EXPECT_TRUE(model.isLoading());
  EXPECT_TRUE(model.showsLoadingView());
  EXPECT_EQ(model.status(), "Building screen inventory...");
  EXPECT_EQ(model.loadingTitle(), "Building screen inventory...");
  EXPECT_EQ(model.headerSubtitle(), "Building screen inventory...");
  EXPECT_EQ(model.loadingDetail(), "Starting.");
  EXPECT_FALSE(model.progressFraction());
  EXPECT_EQ(model.stepText(), "");
  EXPECT_EQ(model.elapsedText(t0), "0s");
  EXPECT_EQ(model.itemCountText(), "");
}

TEST(ScreenInventoryPanelModelTest, ProgressKeepsItsStartUntilANotLoadingStatus) {
  ScreenInventoryPanelModel model;
  model.showProgress(ScreenInventoryProgress("Scanning", "", 1, 4), t0);
  EXPECT_EQ(model.status(), "Scanning");  // empty detail: the title
  // The second report must not restart the clock set by the first. The 125.9 seconds since then
  // are cut to 125, not rounded up.
  model.showProgress(ScreenInventoryProgress("Scanning", "Windows", 2, 4), t0 + 125s + 900ms);
  EXPECT_EQ(model.status(), "Windows");
  EXPECT_EQ(model.elapsedText(t0 + 125s + 900ms), "125s");
  // A time before the start shows zero instead of a negative duration.
  EXPECT_EQ(model.elapsedText(t0 - 3s), "0s");

  // Passing false ends the loading state, which drops the progress and its start time; the title
  // and detail fall back to general wording.
  model.setStatus("Failed", false);
  EXPECT_FALSE(model.isLoading());
  EXPECT_FALSE(model.progress());
  EXPECT_EQ(model.status(), "Failed");
  EXPECT_EQ(model.loadingTitle(), "Building screen inventory");
  EXPECT_EQ(model.loadingDetail(), "Working.");

  // The earlier start was forgotten, so counting begins again at t0 + 200s. The status change
  // below keeps it, which gives 3s at t0 + 203s.
  model.showProgress(ScreenInventoryProgress("Scanning", "again", 0, 4), t0 + 200s);
  EXPECT_EQ(model.elapsedText(t0 + 200s), "0s");

  model.setStatus("Clicking", true);  // loading: progress and start stay
  EXPECT_TRUE(model.progress());
  EXPECT_EQ(model.elapsedText(t0 + 203s), "3s");
}

// The step shown is the one in progress, completed + 1, held at the total: 2 of 5 reads as step 3,
// while 5 or 7 of 5 reads as step 5. The fraction is capped at 1, and a total of zero gives
// neither a fraction nor a step text.
TEST(ScreenInventoryPanelModelTest, StepFractionAndItemCountTexts) {
  struct Case {
    int completed, total;
    std::optional<int> count;
    std::optional<double> fraction;
    const char *step, *items;
  } cases[] = {
      {2, 5, 3, 0.4, "Step 3 of 5", "3 items so far"},  {5, 5, 1, 1.0, "Step 5 of 5", "1 item so far"},
      {7, 5, 0, 1.0, "Step 5 of 5", "0 items so far"},  {0, 0, std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    ScreenInventoryPanelModel model;
    model.showProgress(ScreenInventoryProgress("t", "d", c.completed, c.total, c.count), t0);
    EXPECT_EQ(model.progressFraction(), c.fraction) << c.completed << "/" << c.total;
    EXPECT_EQ(model.stepText(), c.step) << c.completed << "/" << c.total;
    EXPECT_EQ(model.itemCountText(), c.items);
  }
}

// Sources are added in the order ui-inventory, windows, buttons, so the alphabetical summary
// cannot come from insertion order. The counts add up to 12 + 3 + 1 = 16.
TEST(ScreenInventoryPanelModelTest, ShowListsTheSnapshotWithASummarySortedBySource) {
  std::vector<ScreenInventoryItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("v" + std::to_string(i), "ui-inventory"));
  for (int i = 0; i < 3; ++i) items.push_back(item("w" + std::to_string(i), "windows"));
  items.push_back(item("b", "buttons"));

  ScreenInventoryPanelModel model;
  model.showProgress(ScreenInventoryProgress("t", "d", 1, 2), t0);
  model.show(snapshot(items));
  EXPECT_FALSE(model.isLoading());
  EXPECT_FALSE(model.progress());
  EXPECT_FALSE(model.startedAt());
  EXPECT_EQ(model.status(), "16 visible item(s)  buttons 1 visual 12 windows 3");
  EXPECT_EQ(model.headerSubtitle(), "UI Elements - 16 items");

  model.show(snapshot({}));
  // With no sources to list, the two separating spaces remain at the end of the status.
  EXPECT_EQ(model.status(), "0 visible item(s)  ");
  EXPECT_TRUE(model.rows().empty());
}

TEST(ScreenInventoryPanelModelTest, RowsNumberItemsAndShowCoordinatesFromTheDisplay) {
  // Fractions check that coordinates are made relative first and then cut to whole numbers: 1840.9
  // − 1440 = 400.9 shows as 400, and 1450.7 − 1440 = 10.7 shows as 10.
  auto far = item("Far", "ui-inventory", Rect(1840.9, 76.5, 24.7, 24));
  far.desktopPoint = Point{1450.7, 220.2};
  ScreenInventoryPanelModel model;
  model.show(snapshot({item("Save", "windows"), far, item("Other", "custom")}, Rect(1440, 0, 1920, 1080)));
  const auto rows = model.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].number, 2);
  EXPECT_EQ(rows[1].pointText(), "screen (10, 220)");
  EXPECT_EQ(rows[1].boundsText(), "x 400, y 76, w 24, h 24");
  // An item left of the display keeps its negative offset, 400 − 1440 = −1040, and is not clamped
  // to the edge.
  EXPECT_EQ(rows[0].boundsText(), "x -1040, y 76, w 24, h 24");
  EXPECT_EQ(rows[0].sourceTag(), "Window");
  EXPECT_EQ(rows[1].sourceTag(), "Visual");
  // A source without a display name of its own is shown as it is.
  EXPECT_EQ(rows[2].sourceTag(), "custom");
}

TEST(ScreenInventoryPanelModelTest, PerformPassesTheRowsCommandAndSnapshotOnlyWhenIdle) {
  ScreenInventoryPanelModel model;
  std::vector<std::pair<ScreenInventoryCommand, std::size_t>> calls;
  // Records the command and the size of the snapshot, enough to show that the whole snapshot is
  // passed and not just the row's item.
  model.onCommand = [&](const ScreenInventoryCommand& c, const ScreenInventorySnapshot& s) {
    calls.emplace_back(c, s.items.size());
  };
  const ScreenInventoryPanelRow row{2, item("b", "windows"), Rect(0, 0, 10, 10)};
  model.perform(Action::click, row);  // no snapshot
  model.show(snapshot({item("a", "windows"), item("b", "windows")}));
  model.setStatus("Running", true);
  model.perform(Action::click, row);  // loading
  // Leaving the loading state keeps the snapshot, so the next command goes through without another
  // show.
  model.setStatus("Done", false);
  model.perform(Action::doubleClick, row);
  ASSERT_EQ(calls.size(), 1u);
  // The command carries the row's number, counted from 1, and not an index into the items.
  EXPECT_EQ(calls[0].first, (ScreenInventoryCommand{2, Action::doubleClick}));
  EXPECT_EQ(calls[0].second, 2u);
}

TEST(ScreenInventoryPanelModelTest, ButtonTitlesAndHelp) {
  struct Case {
    Action action;
    const char *title, *help;
  } cases[] = {
      {Action::move, "Move", "Move the pointer to item 3"},
      {Action::click, "Click", "Left-click item 3"},
      {Action::doubleClick, "Double Click", "Double-click item 3"},
      {Action::rightClick, "Right Click", "Right-click item 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenInventoryPanelModel::buttonTitle(c.action), c.title);
    EXPECT_EQ(ScreenInventoryPanelModel::buttonHelp(c.action, 3), c.help);
  }
}

}  // namespace
}  // namespace kestrova
