// The window-search panels on a private X server with openbox: the picker takes the
// keyboard and Return (XTest) picks its first row; typed text reaches the query panel's
// callback; the trace overlay shows without taking the active window and leaves the
// screen after a finished state; a picker opened under the overlay opens clear of it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/panels/window_picker_panel.h"
#include "app/panels/window_search_input_panel.h"
#include "app/panels/window_search_trace_overlay.h"
#include "app/support/qt_main_executor.h"
#include "kit/window_search/window_search_trace.h"
#include "qt_on_x11.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using testing::activeWindow;
using testing::pumpUntil;

using kestrova::testing::TestWindow;
using kestrova::testing::XTestInput;
using kestrova::testing::XvfbServer;

constexpr uint32_t kReturn = 0xff0d;

struct Attributes {
  bool viewable = false;
  bool overrideRedirect = false;
};
Attributes attributes(xcb_connection_t* x, xcb_window_t window) {
  Attributes out;
  auto* reply = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
  if (reply) {
    out.viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    out.overrideRedirect = reply->override_redirect != 0;
    std::free(reply);
  }
  return out;
}

// The window manager's frame around a window (the window itself when it has none), in
// root coordinates.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
};
Frame frame(xcb_connection_t* x, xcb_window_t window) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  for (;;) {
    auto* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : root;
    std::free(tree);
    if (parent == root || parent == XCB_NONE) break;
    window = parent;
  }
  Frame out;
  if (auto* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr)) {
    out = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
           geometry->height + 2 * geometry->border_width};
    std::free(geometry);
  }
  return out;
}

WindowSearchPickerViewState pickerState(const std::string& query) {
  WindowSearchPickerViewState state{query, {}};
  for (const std::uint32_t id : {101u, 202u}) {
    WindowSearchPickerViewState::Row row;
    row.windowID = id;
    row.appName = "Editor";
    state.rows.push_back(row);
  }
  return state;
}

TEST(WindowSearchPanelsOnX11, PickerQueryPanelAndOverlayMeetTheKeyboardAndTheWindowManager) {
  testing::QtOnX11 desktop("test_e2e_window_search_panels");
  XvfbServer& server = desktop.server;
  auto main = std::make_shared<app::QtMainExecutor>();
  XTestInput input(server.display());
  xcb_connection_t* x = input.connection();

  // The picker comes up active and Return at once picks the first row.
  {
    auto picker = app::WindowPickerPanel::make(main);
    const auto promise = picker->present(pickerState("report"), {}, WindowSearchInput::text);
    ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, picker->window()); }));
    const xcb_window_t pickerWindow = picker->window()->winId();
    EXPECT_TRUE(pumpUntil([&] { return activeWindow(x) == pickerWindow; })) << "openbox made the picker the active window";
    input.tap(input.keycodeFor(kReturn));
    ASSERT_TRUE(pumpUntil([&] { return promise.isResolved(); }));
    EXPECT_EQ(promise.future().get(), WindowPickerOutcome::pick(101));
  }

  // Typed text reaches the query panel's callback, trimmed.
  {
    app::WindowSearchInputPanel panel;
    std::optional<std::optional<std::string>> answer;
    panel.show(app::WindowSearchInputPanel::kTitle, app::WindowSearchInputPanel::kPlaceholder, "",
               app::WindowSearchInputPanel::kSubmitTitle, [&](auto text) { answer = text; });
    ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, panel.window()) && panel.field()->hasFocus(); }));
    for (const uint32_t letter : {' ', 'm', 'a', 'i', 'l'}) input.tap(input.keycodeFor(letter));
    ASSERT_TRUE(pumpUntil([&] { return panel.field() && panel.field()->text() == " mail"; }))
        << "the field holds \"" << panel.field()->text().toStdString() << "\"";
    input.tap(input.keycodeFor(kReturn));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<std::string>("mail"));
  }

  // The overlay leaves the active window alone and goes after a finished state.
  {
    TestWindow other(server.display(), {}, true);
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(x) == other.id(); })) << "openbox activates the new window";
    app::WindowSearchTraceOverlay overlay(main);
    WindowSearchTraceViewState state{"mail", false, {{"enumerate", "List windows", "active", "\u25cf", "", ""}}};
    overlay.update(state);
    const xcb_window_t shown = overlay.window()->winId();
    ASSERT_TRUE(pumpUntil([&] { return attributes(x, shown).viewable; }));
    EXPECT_TRUE(attributes(x, shown).overrideRedirect);
    // An override-redirect map never reaches the window manager: nothing is pending.
    input.sync();
    EXPECT_EQ(activeWindow(x), other.id());

    state.isFinished = true;
    overlay.update(state);
    EXPECT_TRUE(attributes(x, shown).viewable) << "still shown until the delay has passed";
    ASSERT_TRUE(pumpUntil([&] { return !attributes(x, shown).viewable; }));
    EXPECT_EQ(activeWindow(x), other.id());
  }

  // In trace mode the overlay is up when the picker opens: the picker, decorations and
  // all, stays clear of it, here below it on this 1280 x 800 screen.
  {
    app::WindowSearchTraceOverlay overlay(main);
    overlay.update(WindowSearchTrace().viewState());
    const xcb_window_t shown = overlay.window()->winId();
    ASSERT_TRUE(pumpUntil([&] { return attributes(x, shown).viewable; }));
    const Frame band = frame(x, shown);
    EXPECT_EQ(band.height, app::WindowSearchTraceOverlay::contentHeight(7));

    auto picker = app::WindowPickerPanel::make(main);
    picker->keepClearOf([&overlay] { return overlay.frameOnScreen(); });
    const auto promise = picker->present(pickerState("budget"), {}, WindowSearchInput::text);
    ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, picker->window()); }));
    const xcb_window_t pickerWindow = picker->window()->winId();
    EXPECT_TRUE(pumpUntil([&] {
      const Frame placed = frame(x, pickerWindow);
      return placed.y >= band.y + band.height && placed.y + placed.height <= 800;
    })) << "the picker's frame starts at " << frame(x, pickerWindow).y << ", the overlay ends at "
        << band.y + band.height;
    input.tap(input.keycodeFor(kReturn));
    ASSERT_TRUE(pumpUntil([&] { return promise.isResolved(); }));
  }

  main.reset();
}

}  // namespace
}  // namespace kestrova
