// The window-search picker on a desktop scaled four times over (Xft.dpi 192 with
// QT_SCALE_FACTOR=2 on a 2560x1600 screen): it comes up whole on the screen, smaller
// than its minimum at no scale rather than past the screen's edge.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>

#include <memory>

#include "app/panels/window_picker_panel.h"
#include "app/support/qt_main_executor.h"
#include "qt_on_x11.h"

namespace kestrova {
namespace {

using testing::pumpUntil;

TEST(ScaledPanelsOnX11, ThePickerComesUpWholeOnAScreenScaledFourTimes) {
  qputenv("QT_SCALE_FACTOR", "4");
  testing::QtOnX11 desktop("test_e2e_panels", {.width = 2560, .height = 1600, .disabledExtensions = {}});
  qunsetenv("QT_SCALE_FACTOR");
  testing::XTestInput input(desktop.server.display());
  xcb_connection_t* x = input.connection();

  auto picker = app::WindowPickerPanel::make(std::make_shared<app::QtMainExecutor>());
  WindowSearchPickerViewState state{"report", {}};
  WindowSearchPickerViewState::Row row;
  row.windowID = 101;
  row.appName = "Editor";
  state.rows.push_back(row);
  auto picked = picker->present(state, {}, WindowSearchInput::text);
  ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, picker->window()); }));
  const auto window = static_cast<xcb_window_t>(picker->window()->winId());
  // Where openbox has put its frame, once it stays there.
  testing::TestWindow::Box frame{}, before{};
  ASSERT_TRUE(pumpUntil([&] {
    before = frame;
    frame = testing::outerFrameOf(x, window);
    if (frame == before) return true;
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    return false;
  }));
  EXPECT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 2560 && frame.y + frame.height <= 1600)
      << "the picker's frame is " << frame.width << "x" << frame.height << " at (" << frame.x << "," << frame.y
      << ") on a 2560x1600 screen";
}

}  // namespace
}  // namespace kestrova
