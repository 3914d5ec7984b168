// The window-search picker, the query panel and the transcript chooser under the tiling
// managers: each floats over the user's tiled windows at no less than its minimum size,
// the user's tiles keep their places and sizes while it is up and after it goes, and it
// belongs to no other window (it stays in the manager's window list).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/panels/transcript_chooser_panel.h"
#include "app/panels/window_picker_panel.h"
#include "app/panels/window_search_input_panel.h"
#include "app/support/qt_main_executor.h"
#include "qt_on_x11.h"
#include "test_support.h"
#include "tiles.h"

namespace kestrova {
namespace {

using testing::pumpUntil;
using testing::samePlace;
using testing::tileOf;
using testing::TestWindow;
using testing::WindowManagerKind;

TranscriptGroup group(SpeechToTextConfiguration::Backend backend, std::string text) {
  TranscriptGroup g;
  g.backends = {backend};
  g.text = std::move(text);
  return g;
}

class PanelsOnTilingManagers : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    if (testing::onPath(testing::programOf(GetParam()))) return;
    if (testing::underCI()) ADD_FAILURE() << testing::programOf(GetParam()) << " is not installed (scripts/install-deps)";
    GTEST_SKIP();
  }
};

TEST_P(PanelsOnTilingManagers, EachPanelFloatsAtLeastAtItsMinimumAndTheTilesStay) {
  testing::TempDir folder;
  testing::QtUnderManager desk("test_e2e_panels", GetParam());
  const std::string display = desk.server.display();
  // Mapped as plain clients: not every tiling manager keeps the lists a stacking one does.
  TestWindow first(display, {.title = "first tile"}, false);
  TestWindow second(display, {.title = "second tile"}, false);
  testing::XTestInput input(display);
  xcb_connection_t* x = input.connection();
  // The manager has laid the two out apart once neither moves any more.
  TestWindow::Box firstTile{}, secondTile{};
  ASSERT_TRUE(pumpUntil([&] {
    const auto l = tileOf(x, first.id()), r = tileOf(x, second.id());
    const bool still = l == firstTile && r == secondTile;
    firstTile = l;
    secondTile = r;
    if (still && !(l == r)) return true;
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    return false;
  })) << "the manager did not tile the two windows";

  // Up at no less than its minimum, and the tiles as they were, while it is up and after.
  const auto floatsOverTheTiles = [&](const std::function<QWidget*()>& show, const std::function<void()>& close,
                                      const char* what) {
    QWidget* panel = show();
    ASSERT_NE(panel, nullptr);
    const QSize least = panel->minimumSize();
    ASSERT_TRUE(pumpUntil([&] { return testing::viewable(x, static_cast<xcb_window_t>(panel->winId())); }))
        << what << " did not show";
    // A window of its own: one the manager reads as belonging to another leaves its list.
    EXPECT_TRUE(testing::property32(x, static_cast<xcb_window_t>(panel->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                                    XCB_ATOM_WINDOW)
                    .empty())
        << what << " is transient for another window";
    // A moment for the manager to lay out, wrongly, what it would.
    pumpUntil([] { return false; }, std::chrono::milliseconds(400));
    const auto client = testing::clientFrameOf(x, static_cast<xcb_window_t>(panel->winId()));
    EXPECT_TRUE(client.width >= least.width() && client.height >= least.height())
        << what << " is " << testing::boxText(client) << ", under its minimum " << least.width() << "x" << least.height();
    EXPECT_TRUE(samePlace(tileOf(x, first.id()), firstTile) && samePlace(tileOf(x, second.id()), secondTile))
        << what << " moved the tiles from " << testing::boxText(firstTile) << " and " << testing::boxText(secondTile) << " to "
        << testing::boxText(tileOf(x, first.id())) << " and " << testing::boxText(tileOf(x, second.id()));
    close();
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(samePlace(tileOf(x, first.id()), firstTile) && samePlace(tileOf(x, second.id()), secondTile))
        << "the tiles are at " << testing::boxText(tileOf(x, first.id())) << " and " << testing::boxText(tileOf(x, second.id()))
        << " after " << what;
  };

  auto picker = app::WindowPickerPanel::make(std::make_shared<app::QtMainExecutor>());
  WindowSearchPickerViewState state{"report", {}};
  for (const std::uint32_t id : {101u, 202u}) {
    WindowSearchPickerViewState::Row row;
    row.windowID = id;
    row.appName = "Editor";
    state.rows.push_back(row);
  }
  auto picked = picker->present(state, {}, WindowSearchInput::text);
  floatsOverTheTiles([&] { return picker->window(); }, [&] { picker->cancelButton()->click(); }, "the picker");

  app::WindowSearchInputPanel query;
  floatsOverTheTiles(
      [&] {
        query.show(app::WindowSearchInputPanel::kTitle, app::WindowSearchInputPanel::kPlaceholder, "",
                   app::WindowSearchInputPanel::kSubmitTitle, [](auto) {});
        return query.window();
      },
      [&] { query.cancelButton()->click(); }, "the query panel");

  app::TranscriptChooserPanel::Request request;
  request.groups = {group(SpeechToTextConfiguration::Backend::whisperKit, "send the report today"),
                    group(SpeechToTextConfiguration::Backend::fluidAudio, "send a report today")};
  QPointer<app::TranscriptChooserPanel> chooser;
  floatsOverTheTiles(
      [&] {
        chooser = app::TranscriptChooserPanel::present(request, [](auto) {}, folder / "preferences.json");
        return chooser.data();
      },
      [&] { chooser->close(); }, "the transcript chooser");
}

INSTANTIATE_TEST_SUITE_P(Tiling, PanelsOnTilingManagers,
                         ::testing::Values(WindowManagerKind::i3, WindowManagerKind::bspwm, WindowManagerKind::dwm,
                                           WindowManagerKind::herbstluftwm),
                         [](const auto& info) { return std::string(testing::programOf(info.param)); });

}  // namespace
}  // namespace kestrova
