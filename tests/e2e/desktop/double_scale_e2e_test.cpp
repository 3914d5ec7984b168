// A desktop scaled twice over, as a user with a 2560x1600 screen may set it up: the X
// resources say `Xft.dpi: 192` and the session sets QT_SCALE_FACTOR=2. The settings
// window and the About window, four times the size they have at no scale, still come up
// whole on the screen, their title bars in reach.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;

TEST(DoubleScaleE2E, TheSettingsAndAboutWindowsComeUpWholeOnTheScreen) {
  XvfbServer server({.width = 2560, .height = 1600, .disabledExtensions = {}});
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  {
    // What `xrdb -merge` leaves: the resources on the root window.
    xcb_connection_t* c = tree.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::string resources = "Xft.dpi:\t192\n";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(resources.size()), resources.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // done before the start
  }
  DesktopHome home;
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display(), {"QT_SCALE_FACTOR=2"}),
                         home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();
  // Each window opened from the menu, by the title it begins with.
  const auto comesUpWhole = [&](const std::string& row, const std::string& title) {
    const std::optional<xcb_window_t> shown = openFromMenu(home, tree, row, title);
    ASSERT_TRUE(shown) << title << " did not show\n" << program.err();
    // Where the window manager has put its frame, once the program has fitted it there: a
    // loaded manager frames the window late, and the program fits it again once framed.
    TestWindow::Box frame{};
    const auto whole = [&] {
      return frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 2560 && frame.y + frame.height <= 1600;
    };
    EXPECT_TRUE(waitFor([&] {
      frame = outerFrameOf(tree.connection(), *shown);
      return whole();
    }, std::chrono::seconds(10)))
        << title << "'s frame is " << frame.width << "x" << frame.height << " at (" << frame.x << "," << frame.y
        << ") on a 2560x1600 screen";
  };
  comesUpWhole("Settings\u2026", "Kestrova Settings");
  comesUpWhole(aboutRow(home), "About Kestrova");
}

}  // namespace
}  // namespace kestrova
