#include "kit/grounding/screen_inventory_scanner.h"

#include <gtest/gtest.h>

#include <memory>

#include "scripted_grounding.h"

namespace kestrova {
namespace {

using testing::ScriptedLocateAnythingRunner;
using Detections = std::vector<LocateAnythingDetection>;

LocateAnythingInventoryProfile profileWith(LocateAnythingTask task) { return {"p", "Profile", {std::move(task)}}; }

TEST(LocateAnythingInventoryScanner, SendsCategoryBatchesInOrderAfterTheCallback) {
  auto runner = std::make_shared<ScriptedLocateAnythingRunner>();
  const LocateAnythingInventoryScanner scanner(runner, 5);
  const auto& ui = LocateAnythingInventoryProfile::ui();
  EXPECT_EQ(scanner.requestCount(ui), 4);
  std::vector<std::string> seen;
  scanner.scan({1}, ui, [&](int position, int count, const LocateAnythingRequest& request) {
    seen.push_back(std::to_string(position) + "/" + std::to_string(count) + " sent before: " +
                   std::to_string(runner->requests.size()) + " " + request.displayName());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "1/4 sent before: 0 UI inventory: button, icon, text field, search field, checkbox",
                      "2/4 sent before: 1 UI inventory: radio button, toggle, slider, tab, toolbar",
                      "3/4 sent before: 2 UI inventory: sidebar, menu item, dropdown, link, close button",
                      "4/4 sent before: 3 UI inventory: minimize button, maximize button"}));

  struct Case {
    int batchSize;
    LocateAnythingTask task;
    int requests;
  };
  const Case cases[] = {{17, ui.request.task, 1},
                        {1, ui.request.task, 17},
                        {0, ui.request.task, 17},
                        {-4, LocateAnythingTask::objectDetection({"a", "b"}), 2},
                        {1, LocateAnythingTask::phraseAll("a b c"), 1},
                        {3, LocateAnythingTask::uiInventory({}), 1}};
  for (const auto& c : cases) {
    const LocateAnythingInventoryScanner s(runner, c.batchSize);
    EXPECT_EQ(s.requests(profileWith(c.task)).size(), static_cast<std::size_t>(c.requests)) << c.batchSize;
    EXPECT_EQ(s.requestCount(profileWith(c.task)), c.requests) << c.batchSize;
  }
  const LocateAnythingInventoryScanner one(runner, 3);
  EXPECT_EQ(one.requests(profileWith(LocateAnythingTask::uiInventory({})))[0].prompt(),
            "Locate all the instances that matches the following description: object.");
}

TEST(LocateAnythingInventoryScanner, TheFirstFailureEndsTheScan) {
  auto runner = std::make_shared<ScriptedLocateAnythingRunner>();
  runner->answers = {{{{"a", Rect(0, 0, 1, 1)}}, {}}, {{}, "model crashed"}};
  const LocateAnythingInventoryScanner scanner(runner, 5);
  EXPECT_THROW(scanner.scan({1}, LocateAnythingInventoryProfile::ui()), std::runtime_error);
  EXPECT_EQ(runner->requests.size(), 2u);
}

TEST(LocateAnythingInventoryScanner, DuplicatesNeedTheSameLabelAndIoUOfThreeQuarters) {
  // Boxes of 100 × 100 shifted by dx overlap with IoU (100 - dx) / (100 + dx).
  const auto shifted = [](double dx) { return Rect(dx, 0, 100, 100); };
  const double iou08 = 100.0 / 9, iou07 = 300.0 / 17;
  struct Case {
    const char* name;
    Detections in;
    std::size_t kept;
  };
  const Case cases[] = {
      {"same label at 0.8", {{"Button", shifted(0)}, {" button\n", shifted(iou08)}}, 1},
      {"same label at 0.7", {{"Button", shifted(0)}, {"button", shifted(iou07)}}, 2},
      {"unlabelled at 0.9", {{std::nullopt, shifted(0)}, {std::nullopt, shifted(100.0 / 19)}}, 1},
      {"labelled and unlabelled", {{"", shifted(0)}, {std::nullopt, shifted(0)}}, 2},
      {"different labels", {{"Button", shifted(0)}, {"Link", shifted(0)}}, 2},
      {"compared with accepted only", {{"a", shifted(0)}, {"a", shifted(iou08)}, {"a", shifted(2 * iou08)}}, 2},
      {"points never overlap", {{"a", Rect(5, 5, 0, 0)}, {"a", Rect(5, 5, 0, 0)}}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated(c.in).size(), c.kept) << c.name;
  }
  const auto kept = LocateAnythingInventoryScanner::deduplicated(cases[0].in);
  EXPECT_EQ(kept[0].label, "Button");
}

TEST(LocateAnythingInventoryScanner, ItemsTakeTrimmedLabelsOrTheProfileName) {
  auto runner = std::make_shared<ScriptedLocateAnythingRunner>();
  runner->answers = {{{{" OK \n", Rect(0, 0, 10, 10)}, {" ", Rect(20, 0, 10, 10)}, {std::nullopt, Rect(40, 0, 1, 1)}},
                      {}}};
  const LocateAnythingInventoryScanner scanner(runner, 50);
  const auto items = scanner.scan({1}, LocateAnythingInventoryProfile::ui());
  EXPECT_EQ(items, (std::vector<LocateAnythingInventoryItem>{{"ui-1", "OK", Rect(0, 0, 10, 10), "ui-inventory"},
                                                             {"ui-2", "UI Elements", Rect(20, 0, 10, 10), "ui-inventory"},
                                                             {"ui-3", "UI Elements", Rect(40, 0, 1, 1), "ui-inventory"}}));
}

TEST(LocateAnythingScreenInventoryProvider, MapsBothCornersAndDropsItemsOffTheDisplay) {
  auto runner = std::make_shared<ScriptedLocateAnythingRunner>();
  runner->answers = {{{{"a", Rect(100, 100, 200, 100)},
                       {"b", Rect(900, 900, 200, 50)},  // sticks out to the right and below
                       {"c", Rect(0, 0, 1000, 1000)}},
                      {}}};
  LocateAnythingScreenInventoryProvider provider(runner, 20);
  // A 2000 × 1000 pixel image of a 1000 × 500 display at (100, 50).
  const AgentObservation observation{std::vector<std::uint8_t>{1}, {2000, 1000}, Rect(100, 50, 1000, 500), 2, {}};
  const auto snapshot = provider.inventory(observation, LocateAnythingInventoryProfile::ui());
  EXPECT_EQ(snapshot.profileID, "ui");
  EXPECT_EQ(snapshot.profileName, "UI Elements");
  EXPECT_EQ(snapshot.pixelSize, (Size{2000, 1000}));
  EXPECT_EQ(snapshot.scaleFactor, 2);
  ASSERT_EQ(snapshot.items.size(), 2u);
  const auto& a = snapshot.items[0];
  EXPECT_EQ(a.id, "ui-1");
  EXPECT_EQ(a.boxNorm1000, Rect(100, 100, 200, 100));
  EXPECT_EQ(a.boxPixels, Rect(200, 100, 400, 100));
  EXPECT_EQ(a.desktopBox, Rect(200, 100, 200, 50));
  EXPECT_EQ(a.desktopPoint, (Point{300, 125}));
  EXPECT_EQ(snapshot.items[1].id, "ui-3");
  EXPECT_EQ(snapshot.items[1].desktopBox, Rect(100, 50, 1000, 500));
  EXPECT_EQ(snapshot.item(2)->label, "c");
}

TEST(LocateAnythingScreenInventoryProvider, NeedsAnImageAndPassesFailuresOn) {
  auto runner = std::make_shared<ScriptedLocateAnythingRunner>();
  LocateAnythingScreenInventoryProvider provider(runner, 5);
  EXPECT_THROW(provider.inventory(AgentObservation::placeholder(), LocateAnythingInventoryProfile::ui()),
               ScreenInventoryError);
  EXPECT_TRUE(runner->requests.empty());

  runner->answers = {{{}, "timed out"}};
  AgentObservation observation = AgentObservation::placeholder();
  observation.imageData = std::vector<std::uint8_t>{1};
  EXPECT_THROW(provider.inventory(observation, LocateAnythingInventoryProfile::document()), std::runtime_error);
}

}  // namespace
}  // namespace kestrova
