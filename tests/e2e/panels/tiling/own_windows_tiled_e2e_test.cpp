// The running program beside the user's two tiles under each tiling manager: Settings and
// About, opened from the menu, float over the tiles at no less than their minimum size, and
// the tiles keep their places while they are up; the move chord over a tile says at once
// that the manager keeps it there.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The user's two windows tiled side by side and the program running beside them, once the
// manager has laid the two out.
struct TiledDesktop {
  explicit TiledDesktop(WindowManagerKind kind) : manager(server.display(), kind) {}

  // Starts the program and waits for the tiles; false (with a failure said) when either
  // does not come.
  bool start() {
    program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                               home.environment(server.display()), home.dir.path().string());
    if (!waitFor([&] {
          const auto state = controlJson(home.control(), "state");
          return state && state->at("engine") == true;
        })) {
      ADD_FAILURE() << "the program did not start\n" << program->err();
      return false;
    }
    // Without a tray (i3's bar has one), the notice that says so, asked for at the start,
    // comes first: where it is laid out among the tiles (spectrwm), they are measured after it.
    if (!waitFor([&] {
          if (tree.selectionOwned("_NET_SYSTEM_TRAY_S0")) return true;
          for (const auto& found : tree.viewable("kestrova"))
            if (tree.title(found.window).rfind("No System Tray", 0) == 0) return true;
          return false;
        })) {
      ADD_FAILURE() << "neither a tray nor the notice that none runs\n" << program->err();
      return false;
    }
    // The manager has laid the two out apart once neither moves any more.
    if (!waitFor([&] {
          const auto l = tileOf(x(), first.id()), r = tileOf(x(), second.id());
          const bool still = l == firstTile && r == secondTile;
          firstTile = l;
          secondTile = r;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return still && !(l == r);
        })) {
      ADD_FAILURE() << "the manager did not tile the two windows";
      return false;
    }
    return true;
  }
  xcb_connection_t* x() { return tree.connection(); }
  bool tilesStay() {
    return samePlace(tileOf(x(), first.id()), firstTile) && samePlace(tileOf(x(), second.id()), secondTile);
  }
  std::string tilesText() {
    return "the tiles went from " + boxText(firstTile) + " and " + boxText(secondTile) + " to " +
           boxText(tileOf(x(), first.id())) + " and " + boxText(tileOf(x(), second.id()));
  }

  XvfbServer server;
  WindowManagerSession manager;
  TestWindow first{server.display(), {.title = "first tile", .pid = 4242}, false};
  TestWindow second{server.display(), {.title = "second tile", .pid = 4243}, false};
  WindowTree tree{server.display()};
  DesktopHome home;
  std::unique_ptr<ProgramProcess> program;
  TestWindow::Box firstTile{}, secondTile{};
};

TEST_P(OwnWindowsTiled, SettingsAndAboutFloatAtLeastAtTheirMinimumAndTheTilesStay) {
  TiledDesktop desktop(GetParam());
  ASSERT_TRUE(desktop.start());
  DesktopHome& home = desktop.home;
  WindowTree& tree = desktop.tree;
  ProgramProcess& program = *desktop.program;
  xcb_connection_t* x = desktop.x();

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
    EXPECT_TRUE(desktop.tilesStay()) << title << ": " << desktop.tilesText();
  };
  floatsOverTheTiles("Settings\u2026", "Kestrova Settings");
  floatsOverTheTiles(aboutRow(home), "About Kestrova");
}

// The move chord over a tile: the manager keeps it where it is, and the user is told so at
// the chord on the indicator, not only in the log; a second drag tells it again.
TEST_P(OwnWindowsTiled, TheMoveChordOverATileTellsTheUserTheManagerKeepsIt) {
  TiledDesktop desktop(GetParam());
  ASSERT_TRUE(desktop.start());
  XTestInput input(desktop.server.display());
  RelativePointer pointer(desktop.server.display());
  // What the indicator shows; nothing while it is hidden.
  const auto notice = [&] {
    const auto shown = controlJson(desktop.home.control(), "indicator");
    return shown && shown->value("visible", false) ? shown->value("baseTitle", std::string()) : std::string();
  };
  constexpr const char* kKept = "The window manager keeps this tiled window in place";
  constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9;
  ASSERT_EQ(notice().find(kKept), std::string::npos);
  for (int drag = 1; drag <= 2; ++drag) {
    SCOPED_TRACE("drag " + std::to_string(drag));
    // The chord held from the tile's middle while the pointer walks 60 points right, a
    // point at a time, as a hand drags.
    const auto tile = tileOf(desktop.x(), desktop.first.id());
    pointer.travelTo(tile.x + tile.width / 2, tile.y + tile.height / 2);
    input.press(input.keycodeFor(kHyperL));
    input.press(input.keycodeFor(kAltL));
    input.sync();
    for (int step = 0; step < 60; ++step) {
      pointer.moveBy(1, 0);
      pointer.sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waitFor([&] { return notice().find(kKept) != std::string::npos; }))
        << "the indicator says \"" << notice() << "\"\n" << desktop.program->err();
    input.release(input.keycodeFor(kAltL));
    input.release(input.keycodeFor(kHyperL));
    input.sync();
    EXPECT_TRUE(samePlace(tileOf(desktop.x(), desktop.first.id()), desktop.firstTile))
        << boxText(tileOf(desktop.x(), desktop.first.id())) << ", a tile at " << boxText(desktop.firstTile);
    // Gone before the next drag, so that drag's own word is seen.
    EXPECT_TRUE(waitFor([&] { return notice().find(kKept) == std::string::npos; }, std::chrono::seconds(20)));
  }
}

INSTANTIATE_TEST_SUITE_P(Tiling, OwnWindowsTiled,
                         ::testing::Values(WindowManagerKind::i3, WindowManagerKind::bspwm, WindowManagerKind::dwm,
                                           WindowManagerKind::herbstluftwm, WindowManagerKind::spectrwm),
                         [](const auto& info) { return std::string(programOf(info.param)); });

}  // namespace
}  // namespace kestrova
