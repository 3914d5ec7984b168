#include "kit/grounding/screen_inventory_window_mapper.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova {
namespace {

namespace Mapper = ScreenInventoryWindowMapper;

const Rect kDisplay(0, 0, 1000, 800);

WindowInfo window(std::uint32_t id, Rect frame, std::int32_t pid = 0, std::optional<std::string> bundle = {}) {
  WindowInfo w;
  w.windowID = id;
  w.pid = pid == 0 ? static_cast<std::int32_t>(id) : pid;
  w.bundleID = bundle ? bundle : std::optional<std::string>("app." + std::to_string(id));
  w.appName = "App";
  w.title = "T" + std::to_string(id);
  w.frame = frame;
  w.isOnScreen = true;
  return w;
}

std::vector<std::uint32_t> mappedIDs(const std::vector<WindowInfo>& windows) {
  std::vector<std::uint32_t> ids;
  for (const auto& item : Mapper::items(windows, kDisplay, {}, {})) {
    for (const auto& w : windows) {
      if (item.label == Mapper::label(w)) ids.push_back(w.windowID);
    }
  }
  return ids;
}

TEST(ScreenInventoryWindowMapper, FiltersWindowsThatCannotBeActedOn) {
  WindowInfo minimized = window(2, Rect(0, 0, 100, 100));
  minimized.isMinimized = true;
  WindowInfo hidden = window(3, Rect(200, 0, 100, 100));
  hidden.isOnScreen = false;
  WindowInfo noBundle = window(7, Rect(0, 300, 100, 100));
  noBundle.bundleID.reset();
  noBundle.pid = 70;
  const std::vector<WindowInfo> windows = {
      window(1, Rect(0, 0, 39, 100)),   minimized, hidden,
      window(4, Rect(400, 0, 100, 100), 44), window(5, Rect(600, 0, 100, 100), 0, "org.secret"),
      window(6, Rect(2000, 0, 100, 100)), noBundle, window(8, Rect(800, 300, 40, 30))};
  const auto items = Mapper::items(windows, kDisplay, {44}, {"org.secret", ""});
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Window: App - T7", "Window: App - T8"}));
  EXPECT_TRUE(Mapper::items(windows, Rect(0, 0, 0, 800), {}, {}).empty());
}

// A near-identical copy is dropped before it can cover anything, so a third window
// in the copy's strip beside the first stays visible only when the copy was dropped.
bool droppedAsCopy(WindowInfo first, WindowInfo copy, double dx) {
  first.frame = Rect(0, 0, 5000, 100);
  copy.frame = Rect(dx, 0, 5000, 100);
  const WindowInfo behind = window(3, Rect(5000, 0, dx, 100));
  const auto items = Mapper::items({first, copy, behind}, Rect(0, 0, 10000, 1000), {}, {});
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.label == Mapper::label(behind); });
}

TEST(ScreenInventoryWindowMapper, DropsNearIdenticalWindowsOfOneApplication) {
  // Frames 5000 wide shifted by dx overlap with IoU (5000 - dx) / (5000 + dx).
  const double iou098 = 50, iou097 = 80;  // 0.9802 and 0.9685
  EXPECT_TRUE(droppedAsCopy(window(1, {}, 9), window(2, {}, 9), iou098));
  EXPECT_FALSE(droppedAsCopy(window(1, {}, 9), window(2, {}, 9), iou097));
  EXPECT_TRUE(droppedAsCopy(window(1, {}, 1, "a"), window(2, {}, 2, "a"), iou098));
  EXPECT_FALSE(droppedAsCopy(window(1, {}, 1, "a"), window(2, {}, 2, "b"), iou098));
  WindowInfo bare1 = window(1, {}), bare2 = window(2, {});
  bare1.bundleID.reset();
  bare2.bundleID.reset();
  EXPECT_TRUE(droppedAsCopy(bare1, bare2, iou098));
  bare2.bundleID = "b";
  EXPECT_FALSE(droppedAsCopy(bare1, bare2, iou098));
}

TEST(ScreenInventoryWindowMapper, KeepsWindowsWithAtLeastEightPercentVisible) {
  // The back window is 100 × 100 at the origin; the front one covers all but a strip.
  const auto backVisible = [](double strip) {
    return mappedIDs({window(1, Rect(strip, 0, 200, 100)), window(2, Rect(0, 0, 100, 100))}).size() == 2;
  };
  EXPECT_FALSE(backVisible(7));
  EXPECT_TRUE(backVisible(8));
  // Covered by two windows together, each alone leaving most of it visible.
  EXPECT_EQ(mappedIDs({window(1, Rect(0, 0, 50, 100)), window(2, Rect(50, 0, 50, 95)), window(3, Rect(0, 0, 100, 100))}),
            (std::vector<std::uint32_t>{1, 2}));
  // A window too hidden to keep still covers those behind it.
  EXPECT_EQ(mappedIDs({window(1, Rect(0, 0, 900, 700)), window(2, Rect(0, 0, 950, 700)),
                       window(3, Rect(900, 0, 50, 700))}),
            (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Mapper::visibleArea(Rect(0, 0, 10, 10), {Rect(2, 2, 6, 6)}), 64);
  EXPECT_EQ(Mapper::subtract(Rect(0, 0, 10, 10), Rect(2, 3, 4, 5)),
            (std::vector<Rect>{Rect(0, 0, 10, 3), Rect(0, 8, 10, 2), Rect(0, 3, 2, 5), Rect(6, 3, 4, 5)}));
  EXPECT_EQ(Mapper::subtract(Rect(0, 0, 10, 10), Rect(10, 0, 5, 5)), (std::vector<Rect>{Rect(0, 0, 10, 10)}));
}

TEST(ScreenInventoryWindowMapper, OrdersTopToBottomThenLeftToRightWithinAPoint) {
  EXPECT_EQ(mappedIDs({window(1, Rect(500, 300, 100, 100)), window(2, Rect(400, 0.5, 100, 100)),
                       window(3, Rect(100, 0, 100, 100)), window(9, Rect(700, 0, 100, 100)),
                       window(5, Rect(700.5, 0.9, 100, 700))}),
            (std::vector<std::uint32_t>{3, 2, 5, 9, 1}));
}

TEST(ScreenInventoryWindowMapper, ClipsItemsToTheDisplay) {
  const Rect display(100, 50, 1000, 500);
  WindowInfo w = window(1, Rect(-100, 300, 400, 400));
  const auto items = Mapper::items({w}, display, {}, {});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "window-1");
  EXPECT_EQ(items[0].sourceTaskID, "windows");
  EXPECT_EQ(items[0].desktopBox, Rect(100, 300, 200, 250));
  EXPECT_EQ(items[0].desktopPoint, (Point{200, 425}));
  EXPECT_EQ(items[0].boxPixels, Rect(0, 250, 200, 250));
  EXPECT_EQ(items[0].boxNorm1000, Rect(0, 500, 200, 500));
  EXPECT_EQ(items[0].previewImageData, std::nullopt);
}

TEST(ScreenInventoryWindowMapper, LabelsNameTheApplicationAndTitle) {
  struct Case {
    const char* app;
    std::optional<std::string> title;
    const char* label;
  };
  const Case cases[] = {{"Editor", "", "Window: Editor"},
                        {" Editor\n", "Notes\nDraft ", "Window: Editor - Notes Draft"},
                        {"", std::nullopt, "Window"},
                        {" ", "Notes", "Window: Notes"}};
  for (const auto& c : cases) {
    WindowInfo w;
    w.appName = c.app;
    w.title = c.title;
    EXPECT_EQ(Mapper::label(w), c.label);
  }
}

}  // namespace
}  // namespace kestrova
