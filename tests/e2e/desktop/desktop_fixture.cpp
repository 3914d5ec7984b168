/*
 * Gives each desktop test a home of its own and the steps the tests share: folders under a
 * temporary directory, an environment pointing the program at them, JSON questions over its
 * control socket, and synthetic X input. DesktopHome's environment names the same socket path that
 * control() returns, so the home that started the program must be the one later queried. Steps
 * that can fail return an empty or false result and leave the assertion to the test.
 */
#include "desktop_fixture.h"

#include <xcb/xtest.h>

#include <chrono>

namespace kestrova::testing {

namespace fs = std::filesystem;

DesktopHome::DesktopHome() {
  fs::create_directories(runtime());
  // A runtime folder must be open to its owner alone; replace sets exactly 0700, whatever the
  // umask let through at creation.
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir.path() / "config" / "kestrova");
  writeFile(dir.path() / "config" / "kestrova" / "preferences.json", R"({"com.tarq.kestrova.hasOnboarded": true})");
}

std::vector<std::string> DesktopHome::environment(const std::string& display,
                                                  const std::vector<std::string>& extra) const {
  std::vector<std::string> env{"DISPLAY=" + display,
                               "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                               "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                               "XDG_RUNTIME_DIR=" + runtime().string(),
                               "KESTROVA_TEST_CONTROL_SOCKET=" + control().string(),
                               "QT_QPA_PLATFORM=xcb"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool logsToStandardError() { return !fs::exists("/run/systemd/journal/socket"); }

ChildProcess startTray(const std::string& display) {
  return ChildProcess::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                              "--heighttype", "pixel", "--height", "32"},
                             {"DISPLAY=" + display});
}

bool moveChordDragFollows(XTestInput& input, RelativePointer& pointer, TestWindow& window, int steps) {
  constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9;
  const auto start = window.outerFrame();
  pointer.travelTo(start.x + start.width / 2, start.y + start.height / 2);
  input.press(input.keycodeFor(kHyperL));
  input.press(input.keycodeFor(kAltL));
  input.sync();
  bool followed = false;
  for (int step = 0; step < steps && !followed; ++step) {
    pointer.moveBy(1, 0);
    pointer.sync();
    // Only x is compared because the pointer moves only along x. Each step that sees no motion
    // uses its 20 ms, so 40 fruitless steps take about 0.8 s.
    followed = waitFor([&] { return window.outerFrame().x != start.x; }, std::chrono::milliseconds(20));
  }
  input.release(input.keycodeFor(kAltL));
  input.release(input.keycodeFor(kHyperL));
  input.sync();
  return followed;
}

std::optional<nlohmann::json> controlJson(const fs::path& socket, const std::string& command) {
  // With exceptions off, an empty or broken answer becomes a discarded value instead of a throw. A
  // bare scalar parses but is turned away too.
  auto j = nlohmann::json::parse(controlRequest(socket, command), nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_array())) return std::nullopt;
  return j;
}

std::optional<xcb_window_t> openFromMenu(const DesktopHome& home, WindowTree& tree, const std::string& row,
                                         const std::string& title) {
  if (controlRequest(home.control().string(), "trigger " + row) != "ok") return std::nullopt;
  std::optional<xcb_window_t> shown;
  waitFor([&] {
    for (const auto& found : tree.viewable("kestrova"))
      if (tree.title(found.window).rfind(title, 0) == 0) shown = found.window;
    return shown.has_value();
  });
  return shown;
}

std::string aboutRow(const DesktopHome& home) {
  if (const auto menu = controlJson(home.control(), "menu")) {
    for (const auto& row : *menu)
      if (row.at("text").get<std::string>().rfind("About ", 0) == 0) return row.at("text");
  }
  return {};
}

void clickButton(XTestInput& input, uint8_t button) {
  xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  input.sync();
}

bool clickOnWidget(const fs::path& socket, XTestInput& input, RelativePointer& pointer, const std::string& text) {
  std::optional<nlohmann::json> at, before;
  // Two equal answers in a row, about 100 ms apart, count as in place. If the answers are (10,20),
  // (40,20), (40,20), the third pass succeeds; a missing answer in between starts the comparison
  // over.
  const bool inPlace = waitFor([&] {
    before = at;
    at = controlJson(socket, "widget " + text);
    if (!at || !at->is_object() || at != before) {
      // A condition that is never true makes this a plain 100 ms pause.
      waitFor([] { return false; }, std::chrono::milliseconds(100));
      return false;
    }
    return true;
  });
  if (!inPlace) return false;
  pointer.travelTo(at->at("x").get<int>(), at->at("y").get<int>());
  clickButton(input, 1);
  return true;
}

}  // namespace kestrova::testing
