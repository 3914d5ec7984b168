#include "kit/grounding/screen_inventory_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/grounding/screen_inventory_addressing.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

ScreenInventoryItem item(std::string id, std::string label, Rect desktopBox, std::string source = "ui-inventory") {
  return {std::move(id), std::move(label), Rect(1, 2, 3, 4), Rect(2, 4, 6, 8), desktopBox,
          {desktopBox.midX(), desktopBox.midY()}, std::move(source), std::nullopt};
}

AgentObservation display(Rect bounds, double scale) { return {std::nullopt, {}, bounds, scale, std::nullopt}; }

ScreenInventorySnapshot threeItems() {
  ScreenInventorySnapshot s;
  s.profileID = "ui";
  s.items = {item("ui-1", "Save", Rect(600, 400, 80, 24.9)), item("ui-4", "Cancel", Rect(0, 0, 10, 10)),
             item("window-1", "Window: Editor", Rect(0, 0, 100, 100), "windows")};
  return s;
}

TEST(ScreenInventorySnapshot, ItemNumbersCountFromOne) {
  const auto s = threeItems();
  EXPECT_EQ(s.item(1)->label, "Save");
  EXPECT_EQ(s.item(3)->label, "Window: Editor");
  for (int n : {0, -1, 4}) EXPECT_EQ(s.item(n), std::nullopt) << n;
  EXPECT_EQ((ScreenInventoryCommand{2, ScreenInventoryActionKind::click}).item(s)->label, "Cancel");
  EXPECT_EQ(s.sourceCounts(), (std::map<std::string, int>{{"ui-inventory", 2}, {"windows", 1}}));
  EXPECT_EQ(ScreenInventoryAddressing::resolve("click item two", s)->label, "Cancel");
  EXPECT_EQ(ScreenInventoryAddressing::resolve("item 4", s), std::nullopt);
}

TEST(ScreenInventorySnapshot, UnionBoundsSkipsEmptyAndNullRectangles) {
  EXPECT_TRUE(ScreenInventorySnapshot::unionBounds({}).isNull());
  EXPECT_TRUE(ScreenInventorySnapshot::unionBounds({Rect(0, 0, 0, 5), Rect::null(), Rect(1, 1, -2, 3)}).isNull());
  EXPECT_EQ(ScreenInventorySnapshot::unionBounds({Rect(10, 10, 0, 0), Rect(0, 0, 10, 10), Rect(-5, 20, 5, 5)}),
            Rect(-5, 0, 15, 25));
}

TEST(ScreenInventorySnapshot, MergedUnitesBoundsTakesTheSmallestScaleAndRenumbers) {
  EXPECT_EQ(ScreenInventorySnapshot::merged("ui", "UI Elements", {}, {}, {}), std::nullopt);

  const auto one = ScreenInventorySnapshot::merged("ui", "UI Elements", {display(Rect(0, 0, 1440, 900), 2)}, {},
                                                   {item("window-7", "W", Rect(10, 10, 100, 100), "windows")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixelSize, (Size{2880, 1800}));
  EXPECT_EQ(one->displayBounds, Rect(0, 0, 1440, 900));
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].id, "ui-1");
  EXPECT_EQ(one->items[0].desktopBox, Rect(10, 10, 100, 100));

  ScreenInventorySnapshot visual = threeItems();
  visual.displayBounds = Rect(1440, 0, 1920, 1080);
  visual.scaleFactor = 1;
  const auto two = ScreenInventorySnapshot::merged("all", "All", {display(Rect(0, 0, 1440, 900), 2)}, {visual},
                                                   {item("x", "Extra", Rect(0, 0, 5, 5))});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->scaleFactor, 1);
  EXPECT_EQ(two->displayBounds, Rect(0, 0, 3360, 1080));
  EXPECT_EQ(two->pixelSize, (Size{3360, 1080}));
  std::vector<std::string> ids;
  for (const auto& i : two->items) ids.push_back(i.id + " " + i.label);
  EXPECT_EQ(ids, (std::vector<std::string>{"all-1 Save", "all-2 Cancel", "all-3 Window: Editor", "all-4 Extra"}));

  const auto unscaled = ScreenInventorySnapshot::merged("ui", "UI", {display(Rect(0, 0, 10, 10), 0)}, {}, {});
  EXPECT_EQ(unscaled->scaleFactor, 1);
}

TEST(ScreenInventoryProgress, ClampsWhenMadeNotWhenDecoded) {
  const ScreenInventoryProgress empty("Scanning", "", -1, 0);
  EXPECT_EQ(empty.completedUnits, 0);
  EXPECT_EQ(empty.fractionCompleted(), std::nullopt);
  EXPECT_EQ(ScreenInventoryProgress("", "", 3, 2).fractionCompleted(), 1.0);
  EXPECT_EQ(ScreenInventoryProgress("", "", 1, 4, 7).fractionCompleted(), 0.25);

  const auto decoded = nlohmann::json::parse(R"({"title":"t","detail":"d","completedUnits":-2,"totalUnits":4})")
                           .get<ScreenInventoryProgress>();
  EXPECT_EQ(decoded.completedUnits, -2);
  EXPECT_EQ(decoded.itemCount, std::nullopt);
  EXPECT_EQ(decoded.fractionCompleted(), 0.0);
}

TEST(ScreenInventorySnapshot, JSONUsesGeometryArraysAndBase64Previews) {
  ScreenInventorySnapshot s = threeItems();
  s.pixelSize = {200, 100};
  s.displayBounds = Rect(0, 0, 100, 50);
  s.scaleFactor = 2;
  s.items[0].previewImageData = std::vector<std::uint8_t>{'h', 'i'};
  const nlohmann::json j = s;
  EXPECT_EQ(j["pixelSize"].dump(), "[200.0,100.0]");
  EXPECT_EQ(j["items"][0]["desktopBox"].dump(), "[[600.0,400.0],[80.0,24.9]]");
  EXPECT_EQ(j["items"][0]["desktopPoint"].dump(), "[640.0,412.45]");
  EXPECT_EQ(j["items"][0]["previewImageData"], "aGk=");
  EXPECT_FALSE(j["items"][1].contains("previewImageData"));
  EXPECT_EQ(j.get<ScreenInventorySnapshot>(), s);

  nlohmann::json broken = j;
  broken["items"][0]["previewImageData"] = "not base64!";
  EXPECT_THROW((void)broken.get<ScreenInventorySnapshot>(), JSONDecodingError);
  broken = j;
  broken["items"][1].erase("desktopPoint");
  EXPECT_THROW((void)broken.get<ScreenInventorySnapshot>(), JSONDecodingError);
}

TEST(ScreenInventoryPromptContext, ListsUpToMaxItems) {
  const auto s = threeItems();
  EXPECT_EQ(ScreenInventoryPromptContext::format(s, 2),
            "Visible numbered screen items from the latest inventory:\n"
            "1. Save at (640, 412)\n"
            "2. Cancel at (5, 5)\n"
            "... 1 more item(s)\n"
            "\n"
            "If the user's goal refers to one of these numbers, use the listed item center as the target.");
  EXPECT_EQ(ScreenInventoryPromptContext::format(s, 0), "");
  EXPECT_EQ(ScreenInventoryPromptContext::format(s, -3), "");
  EXPECT_EQ(ScreenInventoryPromptContext::format({}, 5), "");
  const std::string all = ScreenInventoryPromptContext::format(s, 3);
  EXPECT_EQ(all.find("more item"), std::string::npos);
  EXPECT_NE(all.find("3. Window: Editor at (50, 50)\n\nIf"), std::string::npos);
}

TEST(ScreenInventoryError, SaysAnImageIsNeeded) {
  EXPECT_STREQ(ScreenInventoryError::missingImageData().what(), "screen inventory requires a captured image");
}

}  // namespace
}  // namespace kestrova
