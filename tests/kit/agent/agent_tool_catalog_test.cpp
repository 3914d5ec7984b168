/*
 * Pins the list of tools offered to the model and the exact JSON text that describes them. The
 * names, the full list and the lookup by name must agree with one another. The second test
 * compares whole strings, so a change in key order, spacing or wording fails even when the parsed
 * JSON would mean the same.
 */
#include "kit/agent/agent_tool_catalog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

TEST(AgentToolSpecs, OffersTheToolsInTheirOrder) {
  const std::vector<std::string> expected = {
      "mouse_move", "left_click", "right_click", "middle_click", "double_click", "triple_click", "left_click_drag",
      "scroll", "type", "key", "hold_key", "wait", "done", "window_maximize", "window_minimize", "window_snap",
      "new_tab", "new_window", "close_window", "save", "copy", "paste", "cut", "select_all", "undo", "redo", "find"};
  EXPECT_EQ(AgentToolSpecs::actionNames(), expected);
  const auto& all = AgentToolSpecs::all();
  // The loop indexes the expected names by position in the list, so a difference in length must
  // stop the test here.
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The listed text must equal what a lookup by name returns. Parsing it as well shows that it
    // is well-formed JSON and carries the name in the right place.
    EXPECT_EQ(all[i].json, AgentToolSpecs::schema(expected[i]));
    EXPECT_EQ(nlohmann::json::parse(all[i].json)["function"]["name"], expected[i]);
  }
}

TEST(AgentToolSpecs, WritesCompactSortedSpecifications) {
  // The scroll and drag cases share this property text. The drag case also needs it under the key
  // start_coordinate, so it cuts off the first 12 characters, the quoted key "coordinate", and
  // puts the other key in front.
  const std::string coordinate =
      R"j("coordinate":{"description":"[x, y] pixel coordinate in the screenshot","items":{"type":"integer"},"type":"array"})j";
  const struct {
    const char* tool;
    std::string expected;
  } cases[] = {
      {"redo",
       "{\"function\":{\"description\":\"Standard shortcut (cmd+shift+z) \u2014 redo.\",\"name\":\"redo\","
       "\"parameters\":{\"properties\":{},\"required\":[],\"type\":\"object\"}},\"type\":\"function\"}"},
      {"select_all",
       "{\"function\":{\"description\":\"Standard shortcut (cmd+a) \u2014 select all.\",\"name\":\"select_all\","
       "\"parameters\":{\"properties\":{},\"required\":[],\"type\":\"object\"}},\"type\":\"function\"}"},
      {"type",
       R"j({"function":{"description":"Type literal text into the focused element; set press_enter=true to hit Return after (e.g. to run a typed command).","name":"type","parameters":{"properties":{"press_enter":{"description":"press Return after typing (default false)","type":"boolean"},"text":{"description":"text to type","type":"string"}},"required":["text"],"type":"object"}},"type":"function"})j"},
      {"left_click_drag",
       R"j({"function":{"description":"Press at start_coordinate, drag to coordinate, release.","name":"left_click_drag","parameters":{"properties":{)j" +
           coordinate + "," + R"j("start_coordinate")j" + coordinate.substr(12) +
           R"j(},"required":["start_coordinate","coordinate"],"type":"object"}},"type":"function"})j"},
      {"scroll",
       R"j({"function":{"description":"Scroll at a coordinate in a direction by an amount.","name":"scroll","parameters":{"properties":{)j" +
           coordinate +
           R"j(,"scroll_amount":{"description":"wheel clicks (default 3)","type":"integer"},"scroll_direction":{"enum":["up","down","left","right"],"type":"string"}},"required":["coordinate","scroll_direction"],"type":"object"}},"type":"function"})j"},
      {"hold_key",
       R"j({"function":{"description":"Hold a key for a duration (seconds).","name":"hold_key","parameters":{"properties":{"duration":{"description":"seconds","type":"number"},"text":{"type":"string"}},"required":["text"],"type":"object"}},"type":"function"})j"},
      {"window_snap",
       R"j({"function":{"description":"Snap the frontmost window to a screen zone (half, quarter, center, or maximize).","name":"window_snap","parameters":{"properties":{"zone":{"description":"target zone for the frontmost window","enum":["left_half","right_half","top_half","bottom_half","top_left","top_right","bottom_left","bottom_right","maximize","center"],"type":"string"}},"required":["zone"],"type":"object"}},"type":"function"})j"},
      {"window_minimize",
       R"j({"function":{"description":"Minimize the frontmost window to the taskbar.","name":"window_minimize","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})j"},
      {"wait",
       R"j({"function":{"description":"Wait for the UI to settle (seconds).","name":"wait","parameters":{"properties":{"duration":{"description":"seconds to wait","type":"number"}},"required":[],"type":"object"}},"type":"function"})j"},
      {"screenshot",
       R"j({"function":{"description":"screenshot","name":"screenshot","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})j"},
      {"Redo",
       R"j({"function":{"description":"Redo","name":"Redo","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})j"},
      {"bad \xff name", "{}"},
  };
  // Lookup is case sensitive and does not fail on a name outside the list: "screenshot" and "Redo"
  // give a tool without parameters, described by its own name. A name that is not valid UTF-8
  // cannot be written as JSON and gives an empty object.
  for (const auto& c : cases) EXPECT_EQ(AgentToolSpecs::schema(c.tool), c.expected) << c.tool;
}

}  // namespace
}  // namespace kestrova
