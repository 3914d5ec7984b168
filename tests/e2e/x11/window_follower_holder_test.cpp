// Who holds the keyboard, as the follower knows it for a window it follows from the window's
// activation, against a real X server and window manager: a window gets the focus before
// the manager names it active, so what the window heard from its creation tells it. A
// window there before the follower started is not known until its next focus event; one
// created since is, also when a launcher's grab held the keyboard as it came.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/x11/running_applications.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/xtest_input_poster.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XvfbServer;

// Another client's keyboard grab on the root, as a launcher or a screen locker takes it.
class LauncherGrab {
 public:
  explicit LauncherGrab(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~LauncherGrab() { xcb_disconnect(connection_); }
  bool grab() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    auto* reply = xcb_grab_keyboard_reply(
        connection_, xcb_grab_keyboard(connection_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return held;
  }
  void ungrab() {
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
};

TEST(WindowFollowerHolder, WhoHoldsTheKeyboardIsKnownFromAWindowsCreation) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XRunningApplications applications(server.display());
  TestWindow before(server.display(), TestWindowOptions{.title = "Before"}, true);
  ASSERT_TRUE(applications.activate(before.id()));
  ASSERT_TRUE(testing::waitFor([&] { return applications.isActive(before.id()); }));

  PostedInputFifo fifo;
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  // Active as the follower started: what held the keyboard as its focus came is not known.
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(before.id()).has_value(); }));
  EXPECT_TRUE(follower->presence(before.id())->holderAssumed);

  // The window once it has the focus, as the follower knows it.
  const auto activated = [&](const TestWindow& window) {
    EXPECT_TRUE(applications.activate(window.id()));
    EXPECT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window.id());
      return p && p->inside == true;
    }));
    return follower->presence(window.id()).value_or(WindowPresence{});
  };

  // Opened and activated since: known from its first focus.
  TestWindow after(server.display(), TestWindowOptions{.x = 300, .title = "After"}, true);
  const WindowPresence known = activated(after);
  EXPECT_FALSE(known.holderAssumed);
  EXPECT_EQ(known.holder, KeyboardHolder::none);
  EXPECT_TRUE(known.holdsKeyboard());

  // A launcher takes the keyboard; a window activated under it knows it as another
  // program's, and the keys reach it once the launcher lets go.
  LauncherGrab launcher(server.display());
  ASSERT_TRUE(launcher.grab());
  ASSERT_TRUE(testing::waitFor(
      [&] { return follower->presence(after.id())->holder == KeyboardHolder::menuOrOtherProgram; }));
  TestWindow underGrab(server.display(), TestWindowOptions{.x = 500, .title = "Under a grab"}, true);
  const WindowPresence held = activated(underGrab);
  EXPECT_FALSE(held.holderAssumed);
  EXPECT_EQ(held.holder, KeyboardHolder::menuOrOtherProgram);
  launcher.ungrab();
  EXPECT_TRUE(testing::waitFor([&] { return follower->presence(underGrab.id())->holdsKeyboard(); }));

  // The window of before is known from its next focus event.
  ASSERT_TRUE(applications.activate(before.id()));
  EXPECT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(before.id());
    return p->holdsKeyboard() && !p->holderAssumed;
  }));
}

}  // namespace
}  // namespace kestrova::x11
