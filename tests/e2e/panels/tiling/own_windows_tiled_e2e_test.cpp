// Settings and About, opened from the menu of the running program under each tiling
// manager: each floats over the user's two tiles at no less than its minimum size, and the
// tiles keep their places while it is up.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <optional>
#include <string>

#include "desktop_fixture.h"
#include "tiles.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;

class OwnWindowsTiled : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    if (onPath(programOf(GetParam()))) return;
    if (underCI()) ADD_FAILURE() << programOf(GetParam()) << " is not installed (scripts/install-deps)";
    GTEST_SKIP();
  }
};

TEST_P(OwnWindowsTiled, SettingsAndAboutFloatAtLeastAtTheirMinimumAndTheTilesStay) {
  XvfbServer server;
  WindowManagerSession manager(server.display(), GetParam());
  TestWindow first(server.display(), {.title = "first tile"}, false);
  TestWindow second(server.display(), {.title = "second tile"}, false);
  WindowTree tree(server.display());
  xcb_connection_t* x = tree.connection();
  DesktopHome home;
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();
  // Without a tray (i3's bar has one), the notice that says so, asked for at the start,
  // comes first: where it is laid out among the tiles (spectrwm), they are measured after it.
  ASSERT_TRUE(waitFor([&] {
    if (tree.selectionOwned("_NET_SYSTEM_TRAY_S0")) return true;
    for (const auto& found : tree.viewable("kestrova"))
      if (tree.title(found.window).rfind("No System Tray", 0) == 0) return true;
    return false;
  })) << "neither a tray nor the notice that none runs\n" << program.err();

  // The manager has laid the two out apart once neither moves any more.
  TestWindow::Box firstTile{}, secondTile{};
  ASSERT_TRUE(waitFor([&] {
    const auto l = tileOf(x, first.id()), r = tileOf(x, second.id());
    const bool still = l == firstTile && r == secondTile;
    firstTile = l;
    secondTile = r;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return still && !(l == r);
  })) << "the manager did not tile the two windows";

  const auto floatsOverTheTiles = [&](const std::string& row, const std::string& title) {
    const std::optional<xcb_window_t> shown = openFromMenu(home, tree, row, title);
    ASSERT_TRUE(shown) << title << " did not show\n" << program.err();
    xcb_size_hints_t hints{};
    ASSERT_TRUE(xcb_icccm_get_wm_normal_hints_reply(x, xcb_icccm_get_wm_normal_hints(x, *shown), &hints, nullptr));
    ASSERT_TRUE(hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) << title << " names no minimum size";
    // Where the manager puts it, once it has done so: one that tiles it squeezes it into a
    // column or a half of the screen.
    TestWindow::Box client{};
    EXPECT_TRUE(waitFor([&] {
      client = clientFrameOf(x, *shown);
      return client.width >= hints.min_width && client.height >= hints.min_height;
    }, std::chrono::seconds(5)))
        << title << " is " << boxText(client) << ", under its minimum " << hints.min_width << "x" << hints.min_height;
    EXPECT_TRUE(samePlace(tileOf(x, first.id()), firstTile) && samePlace(tileOf(x, second.id()), secondTile))
        << title << " moved the tiles from " << boxText(firstTile) << " and " << boxText(secondTile) << " to "
        << boxText(tileOf(x, first.id())) << " and " << boxText(tileOf(x, second.id()));
  };
  floatsOverTheTiles("Settings\u2026", "Kestrova Settings");
  floatsOverTheTiles(aboutRow(home), "About Kestrova");
}

INSTANTIATE_TEST_SUITE_P(Tiling, OwnWindowsTiled,
                         ::testing::Values(WindowManagerKind::i3, WindowManagerKind::bspwm, WindowManagerKind::dwm,
                                           WindowManagerKind::herbstluftwm, WindowManagerKind::spectrwm),
                         [](const auto& info) { return std::string(programOf(info.param)); });

}  // namespace
}  // namespace kestrova
