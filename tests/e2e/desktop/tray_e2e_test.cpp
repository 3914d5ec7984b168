// The status icon and a desktop without a tray: a notice and a log line at launch, the
// icon in a tray that starts later, the notice again when the tray goes; the icon's menu
// names the chords with this desktop's key names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

constexpr const char* kNoticeTitle = "No System Tray";
constexpr const char* kNoTrayLine = "no system tray is running; the status icon shows once one starts";

bool noticeShows(WindowTree& tree) {
  for (const auto& found : tree.viewable("kestrova")) {
    // The desktop shows the program's name after the title.
    if (!found.overrideRedirect && !found.insideTray && tree.title(found.window).rfind(kNoticeTitle, 0) == 0) {
      return true;
    }
  }
  return false;
}

bool iconInTray(WindowTree& tree) {
  for (const auto& found : tree.viewable("kestrova")) {
    if (found.insideTray) return true;
  }
  return false;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The texts of a menu's items, and the item of that text.
std::vector<std::string> texts(const json& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.at("text"));
  return out;
}
const json* item(const json& menu, const std::string& text) {
  for (const auto& entry : menu) {
    if (entry.at("text") == text) return &entry;
  }
  return nullptr;
}

TEST(TrayE2E, WithoutATrayTheUserIsToldAndALateTrayGetsTheIcon) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  DesktopHome home;
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());

  // With the permission granted and no tray: the engine runs, the notice shows, the
  // line is logged.
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();
  ASSERT_TRUE(waitFor([&] { return noticeShows(tree); })) << program.err();
  if (logsToStandardError()) {
    EXPECT_TRUE(program.logsSoon(kNoTrayLine)) << program.err();
    EXPECT_EQ(count(program.err(), kNoTrayLine), 1u) << program.err();
  }
  EXPECT_FALSE(iconInTray(tree));

  // A tray that starts now gets the icon, and the notice goes.
  auto tray = std::make_unique<ChildProcess>(startTray(server.display()));
  ASSERT_TRUE(waitFor([&] { return iconInTray(tree); })) << program.err();
  ASSERT_TRUE(waitFor([&] { return !noticeShows(tree); }));

  // The menu names the chords as this desktop does.
  const auto menu = controlJson(home.control(), "menu");
  ASSERT_TRUE(menu) << program.err();
  const auto top = texts(*menu);
  for (const char* title : {"Move  (Alt+Hyper)", "Resize  (Super+Hyper)", "Move Chord: Alt+Hyper",
                            "Resize Chord: Super+Hyper"}) {
    EXPECT_NE(std::find(top.begin(), top.end(), title), top.end()) << title;
  }
  const json* chord = item(*menu, "Move Chord: Alt+Hyper");
  ASSERT_TRUE(chord && chord->contains("submenu"));
  EXPECT_EQ(texts(chord->at("submenu")), (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super", "Hyper"}));
  std::vector<bool> ticked;
  for (const auto& row : chord->at("submenu")) ticked.push_back(row.at("checked"));
  EXPECT_EQ(ticked, (std::vector<bool>{false, true, false, false, true}));

  // The tray goes away: the user is told again.
  tray.reset();
  ASSERT_TRUE(waitFor([&] { return noticeShows(tree); })) << program.err();
  if (logsToStandardError()) {
    EXPECT_TRUE(program.logsSoon(kNoTrayLine, 2)) << program.err();
    EXPECT_EQ(count(program.err(), kNoTrayLine), 2u) << program.err();
  }
}

}  // namespace
}  // namespace kestrova
