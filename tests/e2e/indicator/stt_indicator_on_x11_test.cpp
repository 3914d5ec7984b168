// The dictation indicator on a private X server with openbox, a dock that takes the top
// 40 pixels and a focused client: showing it never moves the focus, a click on it reaches
// the client below, it sits top centre of the work area outside the window list, and a
// screenshot shows its dark panel over the client.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/stt/stt_indicator.h"
#include "kit/support/main_executor.h"
#include "qt_on_x11.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;

constexpr int kWidth = 1280, kHeight = 800, kDock = 40;

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
  return {p, &std::free};
}

// The red, green and blue of one root pixel (a 24-bit TrueColor screen).
std::vector<int> pixel(xcb_connection_t* c, int x, int y) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto image = owned(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
      nullptr));
  if (!image || xcb_get_image_data_length(image.get()) < 4) return {};
  const uint8_t* data = xcb_get_image_data(image.get());
  return {data[2], data[1], data[0]};
}

// A recording from the headset, heard.
SttLiveInfo recordingSnapshot(TimePoint startedAt) {
  SttLiveInfo info(SttActivity::recording, SpeechToTextConfiguration::Backend::appleSpeechAnalyzer, 0);
  info.startedAt = startedAt;
  info.captureHealth = CaptureHealth::listening;
  info.micLive = true;
  info.format = CaptureAudioFormat{48000, 1, 32, true, "Headset"};
  return info;
}

TEST(SttIndicatorOnX11, NeverTakesFocusLetsClicksThroughAndSitsTopCentreOfTheWorkArea) {
  XvfbServer server({.width = kWidth, .height = kHeight, .disabledExtensions = {}});
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  xcb_connection_t* x = tree.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

  // A dock along the top edge reserves 40 pixels.
  TestWindow dock(server.display(),
                  {.x = 0, .y = 0, .width = kWidth, .height = kDock, .title = "dock",
                   .windowType = "_NET_WM_WINDOW_TYPE_DOCK", .map = false},
                  false);
  const uint32_t strut[12] = {0, 0, kDock, 0, 0, 0, 0, 0, 0, kWidth - 1, 0, 0};
  xcb_change_property(dock.connection(), XCB_PROP_MODE_REPLACE, dock.id(),
                      internAtom(dock.connection(), "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
  xcb_map_window(dock.connection(), dock.id());
  xcb_flush(dock.connection());
  ASSERT_TRUE(waitFor([&] {
    const auto area = property32(x, root, internAtom(x, "_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    return area.size() >= 4 && area[1] == kDock;
  })) << "openbox publishes the work area below the dock";

  // The client the user works in, focused, under where the indicator will show.
  TestWindow client(server.display(), {.x = 100, .y = 100, .width = 1000, .height = 500, .title = "editor"}, true);
  ASSERT_TRUE(waitFor([&] { return activeWindow(x) == client.id(); }));
  const uint32_t buttons = XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(client.connection(), client.id(), XCB_CW_EVENT_MASK, &buttons);
  xcb_flush(client.connection());

  qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "test_e2e_indicator";
  char* argv[] = {name, nullptr};
  auto application = std::make_unique<QApplication>(argc, argv);
  auto loop = std::make_shared<ManualRunLoop>();
  auto indicator = app::SttIndicator::make(loop, loop->sharedClock());

  indicator->update(recordingSnapshot(loop->clock().now()));
  const xcb_window_t shown = static_cast<xcb_window_t>(indicator->window()->winId());
  ASSERT_TRUE(pumpUntil([&] {
    auto attributes = owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, shown), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }));
  auto attributes = owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, shown), nullptr));
  EXPECT_TRUE(attributes->override_redirect) << "outside the window manager's list, on every desktop";
  const auto clients = property32(x, root, internAtom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  EXPECT_EQ(std::count(clients.begin(), clients.end(), shown), 0);

  const TestWindow::Box box = tree.rootBox(shown);
  EXPECT_EQ(box.width, 420);
  EXPECT_EQ(box.height, 131);  // the title and the level meter: no line under Listening
  EXPECT_EQ(box.x, (kWidth - 420) / 2) << "centred";
  EXPECT_EQ(box.y, kDock + 8) << "8 below the top of the work area";
  EXPECT_EQ(activeWindow(x), client.id()) << "showing it moved no focus";

  // A click on the indicator reaches the client below it.
  RelativePointer pointer(server.display());
  const int clickX = box.x + box.width / 2, clickY = box.y + box.height - 20;
  pointer.travelTo(clickX, clickY);
  ASSERT_EQ(pointer.position(), std::make_pair(clickX, clickY));
  XTestInput input(server.display());
  xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  input.sync();
  bool clicked = false;
  EXPECT_TRUE(waitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (auto event = owned(xcb_poll_for_event(client.connection()))) {
      if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) clicked = true;
    }
    return clicked;
  })) << "the click went through";
  EXPECT_EQ(activeWindow(x), client.id());

  // The panel is dark over the white client; beside it the client shows.
  pumpUntil([] { return true; });
  const auto inside = pixel(x, box.x + 10, box.y + 120);
  const auto beside = pixel(x, box.x - 6, box.y + 120);
  ASSERT_EQ(inside.size(), 3u);
  for (int channel : inside) EXPECT_LT(channel, 80) << "the dark panel";
  EXPECT_EQ(beside, (std::vector<int>{255, 255, 255})) << "the client beside it";

  indicator->hide();
  EXPECT_TRUE(pumpUntil([&] {
    auto now = owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, shown), nullptr));
    return now && now->map_state != XCB_MAP_STATE_VIEWABLE;
  }));
  indicator.reset();
  application.reset();  // before the server goes
}

}  // namespace
}  // namespace kestrova
