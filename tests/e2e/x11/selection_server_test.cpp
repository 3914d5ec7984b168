// Owning a selection against other clients on a real X server: the user's copy made
// while the program takes the selection anew is never overruled, and a clear the server
// did not send, or one about an ownership before the program's latest, takes nothing.
#include "platform/x11/selection_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using namespace std::chrono_literals;

// The user's application: its own connection and window, which copies at the time of its
// own events.
struct UserApplication {
  explicit UserApplication(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)), window(xcb_generate_id(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }
  ~UserApplication() { xcb_disconnect(c); }
  UserApplication(const UserApplication&) = delete;
  UserApplication& operator=(const UserApplication&) = delete;

  // The server's time now, as an event of the user's would carry it.
  xcb_timestamp_t eventTime() {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    for (;;) {
      xcb_generic_event_t* e = xcb_wait_for_event(c);
      if (!e) return XCB_CURRENT_TIME;
      const bool notify = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
      const xcb_timestamp_t time = notify ? reinterpret_cast<xcb_property_notify_event_t*>(e)->time : 0;
      std::free(e);
      if (notify) return time;
    }
  }
  void copy(xcb_atom_t selection, xcb_timestamp_t time) {
    xcb_set_selection_owner(c, window, selection, time);
    xcb_flush(c);
  }
  xcb_window_t owner(xcb_atom_t selection) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
  }

  xcb_connection_t* c;
  xcb_window_t window;
};

struct Owning : ::testing::Test {
  void SetUp() override {
    connection = Connection::open(xvfb.display());
    ASSERT_TRUE(connection);
    clipboard = connection->atom("CLIPBOARD");
    server = SelectionServer::open(*connection, clipboard, {});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->own(offering("the user's clipboard")));
  }
  static SelectionOffer offering(const std::string& text) {
    SelectionOffer offer;
    offer.entries = textEntries(text);
    return offer;
  }
  // Hands the server every event it was sent by now.
  void handleEvents() {
    connection->sync(2s);
    while (auto e = connection->pollEvent()) server->handle(e.get());
  }

  testing::XvfbServer xvfb;
  std::unique_ptr<Connection> connection;
  xcb_atom_t clipboard = XCB_NONE;
  std::unique_ptr<SelectionServer> server;
};

// The user copies with the time of their key press; the program's new offer reaches the
// server first, within that round trip.
TEST_F(Owning, AUserCopyMadeWhileTheProgramTakesTheSelectionAnewStaysTheUsers) {
  UserApplication user(xvfb.display());
  const xcb_timestamp_t pressed = user.eventTime();
  ASSERT_TRUE(server->own(offering("the dictation's staging")));
  user.copy(clipboard, pressed);
  EXPECT_EQ(user.owner(clipboard), user.window) << "the user's copy was overruled";
  handleEvents();
  EXPECT_FALSE(server->offer()) << "the program knows it lost the selection";

  // Copied before the program takes it anew, the user's copy stays too.
  ASSERT_TRUE(server->own(offering("taken back for a staging")));
  // A press of the user's after the program took it back (not within its millisecond).
  const xcb_timestamp_t taken = user.eventTime();
  xcb_timestamp_t later = user.eventTime();
  while (later == taken) later = user.eventTime();
  user.copy(clipboard, later);
  EXPECT_EQ(user.owner(clipboard), user.window);
  EXPECT_FALSE(server->own(offering("the next staging"))) << "taken over the user's newer copy";
  EXPECT_EQ(user.owner(clipboard), user.window);
}

// A remote desktop's viewer (FLTK) hands the clipboard on only at an owner change of a new
// time: taken anew over its own offer once that is half a second old, the selection takes
// the millisecond after it; a user's copy pressed later still wins.
TEST_F(Owning, TakenAnewOverAnOwnershipHalfASecondOldTheSelectionChangesHandsAtANewTime) {
  const xcb_timestamp_t first = server->ownedSince();
  UserApplication user(xvfb.display());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (static_cast<std::int32_t>(user.eventTime() - (first + 500)) < 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server's time never moved on";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(server->own(offering("the next staging")));
  EXPECT_EQ(server->ownedSince(), first + 1);
  user.copy(clipboard, user.eventTime());
  EXPECT_EQ(user.owner(clipboard), user.window) << "the user's copy was overruled";
}

TEST_F(Owning, AClearSentByAClientOrOneTheServerNoLongerMeansTakesNothing) {
  UserApplication other(xvfb.display());
  xcb_selection_clear_event_t clear{};
  clear.response_type = XCB_SELECTION_CLEAR;
  clear.owner = server->window();
  clear.selection = clipboard;
  clear.time = other.eventTime();
  xcb_send_event(other.c, 0, server->window(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&clear));
  xcb_flush(other.c);
  handleEvents();
  EXPECT_TRUE(server->offer()) << "a synthetic clear ended the offer";
  EXPECT_EQ(other.owner(clipboard), server->window());
}

}  // namespace
}  // namespace kestrova::x11
