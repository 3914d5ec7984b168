// The screen inventory on a private X server with openbox. The overlay drawn over a
// client window shows its outline and tag, lets a click on the outline reach the client
// and unmaps once its time has passed; the panel lists the items, a click on a row button
// asks the owner for that row's command on the listed snapshot, a visible panel stays
// where it was moved, and one ordered out comes back, centred, with the next status.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/overlay/screen_inventory_overlay.h"
#include "app/panels/screen_inventory_panel.h"
#include "kit/support/main_executor.h"
#include "panels_on_x11.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::pumpUntil;

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
  return {p, &std::free};
}

bool viewable(xcb_connection_t* x, xcb_window_t window) {
  auto reply = owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t rootOf(xcb_connection_t* x) { return xcb_setup_roots_iterator(xcb_get_setup(x)).data->root; }

// The red, green and blue of one root pixel (a 24-bit TrueColor screen).
std::vector<int> pixel(xcb_connection_t* x, int px, int py) {
  auto image = owned(xcb_get_image_reply(x,
                                         xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, rootOf(x), static_cast<int16_t>(px),
                                                       static_cast<int16_t>(py), 1, 1, ~0u),
                                         nullptr));
  if (!image || xcb_get_image_data_length(image.get()) < 4) return {};
  const uint8_t* data = xcb_get_image_data(image.get());
  return {data[2], data[1], data[0]};
}

// Button 1 pressed and released where the pointer is, as a mouse does.
void clickButton(testing::XTestInput& input) {
  xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  input.sync();
}

// What a pager sends to move a client: _NET_MOVERESIZE_WINDOW with x and y only.
void askToMove(xcb_connection_t* x, xcb_window_t window, int left, int top) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = testing::internAtom(x, "_NET_MOVERESIZE_WINDOW");
  message.data.data32[0] = (1u << 8) | (1u << 9) | (2u << 12);  // x, y; from a pager
  message.data.data32[1] = static_cast<uint32_t>(left);
  message.data.data32[2] = static_cast<uint32_t>(top);
  xcb_send_event(x, 0, rootOf(x), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x);
}

ScreenInventoryItem item(std::string id, std::string label, Rect box) {
  ScreenInventoryItem i;
  i.id = std::move(id);
  i.label = std::move(label);
  i.sourceTaskID = "ui-inventory";
  i.desktopBox = box;
  i.desktopPoint = Point{box.midX(), box.midY()};
  return i;
}

TEST(ScreenInventoryOnX11, TheOverlayShowsTheTagsLetsClicksThroughAndGoesAfterItsTime) {
  testing::PanelsOnX11 session;
  xcb_connection_t* x = session.input.connection();
  testing::TestWindow client(session.server.display(),
                             {.x = 200, .y = 200, .width = 600, .height = 400, .title = "form"}, true);
  const uint32_t buttons = XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(client.connection(), client.id(), XCB_CW_EVENT_MASK, &buttons);
  xcb_flush(client.connection());
  const auto inner = client.clientFrame();

  // One wide field inside the client, its tag above it, still over the client.
  const Rect field(inner.x + 100, inner.y + 150, 320, 40);
  ScreenInventorySnapshot snapshot;
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = Rect(0, 0, 1280, 800);
  snapshot.items = {item("field", "Name", field)};

  auto loop = std::make_shared<ManualRunLoop>();
  app::ScreenInventoryOverlay overlay(loop);
  overlay.show(snapshot, 8s);
  const auto shown = static_cast<xcb_window_t>(overlay.window()->winId());
  ASSERT_TRUE(pumpUntil([&] { return viewable(x, shown); }));
  auto attributes = owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, shown), nullptr));
  EXPECT_TRUE(attributes->override_redirect) << "outside the window manager's list";
  EXPECT_EQ(testing::WindowTree(session.server.display()).rootBox(shown), (testing::TestWindow::Box{0, 0, 1280, 800}));

  // The outline (4 pixels for a box this wide) in item 1's green; the tag above the box.
  const int strokeX = static_cast<int>(field.minX()) + 1, strokeY = static_cast<int>(field.midY());
  const auto isGreen = [](const std::vector<int>& rgb) {
    return rgb.size() == 3 && rgb[1] > rgb[0] + 80 && rgb[1] > rgb[2] + 60;
  };
  EXPECT_TRUE(pumpUntil([&] { return isGreen(pixel(x, strokeX, strokeY)); })) << "the outline is drawn";
  EXPECT_TRUE(isGreen(pixel(x, strokeX + 2, static_cast<int>(field.minY()) - 3))) << "the tag is drawn above";
  EXPECT_EQ(pixel(x, static_cast<int>(field.midX()), strokeY), (std::vector<int>{255, 255, 255}))
      << "inside the outline the client shows";

  // A click on the outline itself reaches the client.
  testing::RelativePointer pointer(session.server.display());
  pointer.travelTo(strokeX, strokeY);
  ASSERT_EQ(pointer.position(), std::make_pair(strokeX, strokeY));
  clickButton(session.input);
  bool clicked = false;
  EXPECT_TRUE(pumpUntil([&] {
    while (auto event = owned(xcb_poll_for_event(client.connection())))
      if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) clicked = true;
    return clicked;
  })) << "the click went through the overlay";

  // A newer inventory a little later: drawn where its box now is, and its own time counts.
  loop->runFor(3s);
  snapshot.items[0].desktopBox = field.offsetBy(0, 80);
  overlay.show(snapshot, 8s);
  EXPECT_TRUE(pumpUntil([&] { return isGreen(pixel(x, strokeX, strokeY + 80)); })) << "the outline moved";
  EXPECT_TRUE(pumpUntil([&] { return pixel(x, strokeX, strokeY) == std::vector<int>{255, 255, 255}; }))
      << "nothing left where it was";
  loop->runFor(8s - 1ms);
  pumpUntil([] { return true; });
  EXPECT_TRUE(viewable(x, shown)) << "still shown before its time";
  loop->runFor(1ms);
  EXPECT_TRUE(pumpUntil([&] { return !viewable(x, shown); })) << "gone after its time";
  EXPECT_TRUE(pumpUntil([&] { return pixel(x, strokeX, strokeY + 80) == std::vector<int>{255, 255, 255}; }));
}

TEST(ScreenInventoryOnX11, RowButtonsReachTheOwnerAndTheOrderedOutPanelComesBackCentred) {
  testing::PanelsOnX11 session;
  xcb_connection_t* x = session.input.connection();
  app::ScreenInventoryPanel panel(systemClock());
  std::vector<std::pair<ScreenInventoryCommand, ScreenInventorySnapshot>> commands;
  panel.model().onCommand = [&](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& listed) {
    commands.emplace_back(command, listed);
  };
  int closes = 0;
  panel.onClose = [&] { ++closes; };

  panel.showLoading("Building screen inventory...");
  QWidget* window = panel.window();
  const auto id = static_cast<xcb_window_t>(window->winId());
  ASSERT_TRUE(pumpUntil([&] { return viewable(x, id) && window->isActiveWindow(); }));
  const auto centred = testing::clientFrameOf(x, id);
  EXPECT_NEAR(centred.x + centred.width / 2, 640, 2);

  // Moved away by the user, it stays there through progress and the result.
  askToMove(x, id, 40, 30);
  ASSERT_TRUE(pumpUntil([&] { return testing::outerFrameOf(x, id).x < 100 && window->geometry().x() < 100; }));
  const auto moved = testing::clientFrameOf(x, id);
  const QRect movedInQt = window->geometry();
  panel.showProgress(ScreenInventoryProgress("Scanning", "Windows", 1, 3, 2));
  ScreenInventorySnapshot snapshot;
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = Rect(0, 0, 1280, 800);
  snapshot.items = {item("a", "Save", Rect(400, 76, 24, 24)), item("b", "Cancel", Rect(440, 76, 24, 24))};
  panel.show(snapshot);
  EXPECT_EQ(window->geometry(), movedInQt) << "a visible panel keeps its place";
  pumpUntil([] { return true; });
  EXPECT_EQ(testing::clientFrameOf(x, id), moved);

  // The second row's Double Click, pressed with the pointer.
  QPushButton* target = nullptr;
  for (auto* button : window->findChildren<QPushButton*>())
    if (button->text() == "Double Click" && button->toolTip() == "Double-click item 2") target = button;
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return target->isVisible(); }));
  const QPoint centre = target->mapToGlobal(target->rect().center());
  testing::RelativePointer pointer(session.server.display());
  pointer.travelTo(centre.x(), centre.y());
  ASSERT_EQ(pointer.position(), std::make_pair(centre.x(), centre.y()));
  ASSERT_TRUE(pumpUntil([&] { return target->underMouse(); }));
  clickButton(session.input);
  ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, (ScreenInventoryCommand{2, ScreenInventoryActionKind::doubleClick}));
  EXPECT_EQ(commands[0].second, snapshot);

  // Ordered out while the action runs, back with the outcome, centred again.
  panel.setStatus("Running double-click item 2...", true);
  panel.hide();
  ASSERT_TRUE(pumpUntil([&] { return !viewable(x, id); }));
  panel.setStatus("Ran double-click item 2.", false);
  ASSERT_TRUE(pumpUntil([&] { return viewable(x, id); }));
  EXPECT_TRUE(pumpUntil([&] {
    const auto back = testing::clientFrameOf(x, id);
    return std::abs(back.x + back.width / 2 - 640) <= 2;
  })) << "presented while hidden, it is centred again";

  // The window manager's close (what the title bar button does) hides it and tells the owner once.
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = id;
  close.type = testing::internAtom(x, "_NET_CLOSE_WINDOW");
  close.data.data32[1] = 2;  // from a pager
  xcb_send_event(x, 0, rootOf(x), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&close));
  xcb_flush(x);
  ASSERT_TRUE(pumpUntil([&] { return closes == 1 && !viewable(x, id); }));
  pumpUntil([] { return true; });
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(panel.model().rows().size(), 2u) << "closing keeps the model";
}

}  // namespace
}  // namespace kestrova
