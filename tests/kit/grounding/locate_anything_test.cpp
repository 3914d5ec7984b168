/*
 * Checks the task values that tell the model what to look for, and their JSON forms. A task
 * supplies an id, a prompt and a display name from its case and its categories or phrase.
 * Inventory profiles wrap such tasks under fixed ids. The tests compare whole strings and
 * serialized text, so a change in wording or key layout shows up here.
 */
#include "kit/grounding/locate_anything.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using Task = LocateAnythingTask;

TEST(LocateAnythingTask, PromptsAndNamesFollowTheirCase) {
  struct Case {
    Task task;
    const char* id;
    const char* prompt;
    const char* displayName;
  };
  // Categories are trimmed and blank ones dropped, then joined with "</c>" in the prompt and with
  // a comma in the display name. If none is left, "object" stands in. Line breaks inside a phrase
  // become spaces. The prompt adds its full stop without looking at the phrase, so "Done." ends in
  // two. The wording differs between tasks ("matches" and "match") and is compared exactly, so it
  // must not be evened out.
  const Case cases[] = {
      {Task::objectDetection({"  car\n", "", "dog"}), "detect",
       "Locate all the instances that matches the following description: car</c>dog.", "Detect: car, dog"},
      {Task::uiInventory({"button", "icon"}), "ui-inventory",
       "Locate all the instances that matches the following description: button</c>icon.",
       "UI inventory: button, icon"},
      {Task::documentLayout({" \n", "\t"}), "layout",
       "Detect all the objects in the image that belong to the category set: object.", "Layout: object"},
      {Task::objectDetection({}), "detect", "Locate all the instances that matches the following description: object.",
       "Detect: object"},
      {Task::phraseAll("  Save\nall  "), "phrase-all",
       "Locate all the instances that match the following description: Save all.", "All matches: Save all"},
      {Task::phraseSingle("Done."), "phrase-single",
       "Locate a single instance that matches the following description: Done..", "Single match: Done."},
      {Task::guiBox("search field"), "gui-box",
       "Locate the region that matches the following description: search field.", "GUI region: search field"},
      {Task::sceneText(), "scene-text", "Detect all the text in box format.", "Scene text"},
  };
  for (const auto& c : cases) {
    // Two rows share the id "detect", so the failing string is needed to tell them apart.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.task.id(), c.id);
    EXPECT_EQ(c.task.prompt(), c.prompt);
    EXPECT_EQ(c.task.displayName(), c.displayName);
  }
}

TEST(LocateAnythingTask, JSONHoldsOneKeyNamingTheCase) {
  const Task tasks[] = {Task::uiInventory({"button", "tab"}), Task::phraseSingle("OK"), Task::sceneText()};
  for (const auto& task : tasks) {
    const nlohmann::json j = task;
    // The single key names the case and its value holds the payload under "_0". A case without a
    // payload still writes an empty object.
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(j.get<Task>(), task);
  }
  EXPECT_EQ(nlohmann::json(Task::sceneText()).dump(), R"({"sceneText":{}})");
  EXPECT_EQ(nlohmann::json(Task::phraseAll("x")).dump(), R"({"phraseAll":{"_0":"x"}})");

  // No key, an unknown key, two known keys and an array all give the same error, since the decoder
  // counts only keys that name a case and needs exactly one.
  for (const char* text : {R"({})", R"({"unknown":{}})", R"({"sceneText":{},"guiBox":{"_0":"a"}})", R"([])"}) {
    SCOPED_TRACE(text);
    // The exception is caught by hand because its message is checked too. Without the explicit
    // failure, a decode that succeeded would pass unnoticed.
    try {
      (void)nlohmann::json::parse(text).get<Task>();
      ADD_FAILURE() << "decoded";
    } catch (const JSONDecodingError& e) {
      EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
  }
  // A key that names no case does not count against the one that does.
  EXPECT_EQ(nlohmann::json::parse(R"({"extra":1,"guiBox":{"_0":"a"}})").get<Task>(), Task::guiBox("a"));
}

TEST(LocateAnythingInventoryProfile, BuiltInProfilesAreFoundByExactID) {
  const auto& ui = LocateAnythingInventoryProfile::ui();
  EXPECT_EQ(ui.displayName, "UI Elements");
  EXPECT_EQ(ui.request.task.categories.size(), 17u);
  EXPECT_EQ(ui.request.task.kind, Task::Kind::uiInventory);
  EXPECT_EQ(LocateAnythingInventoryProfile::builtIn().size(), 3u);
  EXPECT_EQ(LocateAnythingInventoryProfile::builtIn("objects"), LocateAnythingInventoryProfile::commonObjects());
  // Looking up an id gives an optional, which is read directly here because "document" is a
  // built-in id.
  EXPECT_EQ(LocateAnythingInventoryProfile::builtIn("document")->request.task.kind, Task::Kind::documentLayout);
  // Ids are compared exactly: a capital letter or a trailing space finds nothing.
  for (const char* id : {"UI", "ui ", "", "Objects"}) {
    EXPECT_EQ(LocateAnythingInventoryProfile::builtIn(id), std::nullopt) << id;
  }
}

TEST(LocateAnythingValues, RoundTripThroughJSON) {
  const LocateAnythingDetection labelled{"Save", Rect(10, 20, 30, 40)};
  const LocateAnythingDetection unlabelled{std::nullopt, Rect(1, 2, 0, 0)};
  EXPECT_EQ(nlohmann::json(labelled).get<LocateAnythingDetection>(), labelled);
  // An absent label is left out of the JSON, and reading it back gives no label again.
  EXPECT_FALSE(nlohmann::json(unlabelled).contains("label"));
  // A box is written as two pairs, the origin and then the size, not as two corners.
  EXPECT_EQ(nlohmann::json(unlabelled)["box"].dump(), "[[1.0,2.0],[0.0,0.0]]");
  EXPECT_EQ(nlohmann::json(unlabelled).get<LocateAnythingDetection>(), unlabelled);

  const auto& profile = LocateAnythingInventoryProfile::document();
  EXPECT_EQ(nlohmann::json(profile).get<LocateAnythingInventoryProfile>(), profile);
  const LocateAnythingInventoryItem item{"ui-3", "OK", Rect(1, 2, 3, 4), "ui-inventory"};
  EXPECT_EQ(nlohmann::json(item).get<LocateAnythingInventoryItem>(), item);
  // The middle is 1 + 3 / 2 = 2.5 and 2 + 4 / 2 = 4.
  EXPECT_EQ(item.center(), (Point{2.5, 4}));
}

}  // namespace
}  // namespace kestrova
