// The window records that window search, inference and the agent share.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/window_search/window_description.h"
#include "kit/window_search/window_info.h"

namespace kestrova {
namespace {

using nlohmann::json;

WindowInfo editor() {
  WindowInfo w;
  w.windowID = 7;
  w.pid = 42;
  w.appName = "Editor";
  w.frame = Rect(10, 10, -5, 20);
  w.isOnScreen = true;
  return w;
}

TEST(WindowInfoTest, EqualityHashAndJSON) {
  WindowInfo standardized = editor();
  standardized.frame = Rect(5, 10, 5, 20);
  EXPECT_EQ(editor(), standardized);
  EXPECT_EQ(std::hash<WindowInfo>{}(editor()), std::hash<WindowInfo>{}(standardized));
  WindowInfo zero = editor(), negativeZero = editor();
  zero.frame = Rect(0, 0, 1, 1);
  negativeZero.frame = Rect(-0.0, 0, 1, 1);
  EXPECT_EQ(std::hash<WindowInfo>{}(zero), std::hash<WindowInfo>{}(negativeZero));

  // Absent bundle id and title are left out and read back as absent.
  const json encoded = editor();
  EXPECT_FALSE(encoded.contains("bundleID"));
  EXPECT_FALSE(encoded.contains("title"));
  EXPECT_EQ(encoded["frame"], json::parse("[[10.0,10.0],[-5.0,20.0]]"));
  EXPECT_EQ(encoded.get<WindowInfo>(), editor());
  json withoutAppName = encoded;
  withoutAppName.erase("appName");
  EXPECT_ANY_THROW(withoutAppName.get<WindowInfo>());

  const WindowInfo titled = editor().redactingTitle("x");
  EXPECT_EQ(titled.title, "x");
  EXPECT_EQ(titled.redactingTitle("y").appName, "Editor");
  EXPECT_TRUE(editor().isCapturable());
  WindowInfo minimized = editor();
  minimized.isMinimized = true;
  EXPECT_FALSE(minimized.isCapturable());

  EXPECT_EQ(json(WindowDescription{"a", 0.8}), json::parse(R"({"text":"a","confidence":0.8})"));
}

}  // namespace
}  // namespace kestrova
