// The settings window on a private desktop with openbox and a tray: "Settings…" in the
// icon's menu opens it as the active window; clicking Gestures and the move toggle turns
// move off in the saved configuration, and the move chord no longer drags a window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// The class part of a window's WM_CLASS.
std::string windowClass(xcb_connection_t* connection, xcb_window_t window) {
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  std::string out;
  if (reply) {
    const std::string both(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    const auto zero = both.find('\0');
    if (zero != std::string::npos) out = both.substr(zero + 1, both.find('\0', zero + 1) - zero - 1);
  }
  std::free(reply);
  return out;
}

// The window the window manager reports as active, if any.
std::optional<xcb_window_t> activeWindow(WindowTree& tree) {
  xcb_connection_t* c = tree.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto windows = property32(c, root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (windows.empty() || windows[0] == XCB_NONE) return std::nullopt;
  return windows[0];
}

TEST(SettingsWindowE2E, SettingsOpensTheWindowWhoseMoveToggleStopsTheDrag) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  ChildProcess tray = startTray(server.display());
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) << "trayer did not start";

  DesktopHome home;
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  std::optional<xcb_window_t> icon;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : tree.viewable("kestrova")) {
      if (found.insideTray) icon = found.window;
    }
    return icon.has_value();
  })) << program.err();
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();

  XTestInput input(server.display());
  RelativePointer pointer(server.display());
  // A window clear of where the settings window opens (centred on the screen).
  TestWindow window(server.display(), {.x = 10, .y = 120, .width = 200, .height = 200, .pid = 4242}, true);

  const auto dragFollows = [&](int steps) { return moveChordDragFollows(input, pointer, window, steps); };
  const auto clickOn = [&](const std::string& text) {
    ASSERT_TRUE(clickOnWidget(home.control(), input, pointer, text))
        << "nothing shows \"" << text << "\" in place\n" << program.err();
  };

  ASSERT_TRUE(dragFollows(200)) << "the chord drags before the settings change";

  // The icon's menu, then its "Settings…" row.
  const auto box = tree.rootBox(*icon);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  clickButton(input, 3);
  clickOn("Settings\u2026");
  std::optional<xcb_window_t> settings;
  ASSERT_TRUE(waitFor([&] {
    settings = activeWindow(tree);
    return settings && windowClass(tree.connection(), *settings) == "kestrova" &&
           tree.title(*settings).rfind("Kestrova Settings", 0) == 0;
  })) << "the settings window is not the active window\n" << program.err();

  clickOn("Gestures");
  clickOn("Move windows (drag with a chord)");
  const fs::path file = home.dir.path() / "config" / "kestrova" / "config.json";
  ASSERT_TRUE(waitFor([&] {
    if (!fs::exists(file)) return false;
    const auto saved = json::parse(readFile(file), nullptr, false);
    return saved.is_object() && saved.contains("moveEnabled") && saved.at("moveEnabled") == false;
  })) << program.err();
  EXPECT_FALSE(dragFollows(40)) << "move is off";
}

}  // namespace
}  // namespace kestrova
