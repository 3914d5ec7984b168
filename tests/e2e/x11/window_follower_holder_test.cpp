// Who holds the keyboard, as the follower knows it for a window it follows from the window's
// activation, against a real X server and window manager: a window gets the focus before
// the manager names it active, so what the window heard from its creation tells it. A
// window there before the follower started is known at once when no grab holds the keyboard
// (the server is asked, which takes the keyboard from nobody), and under a launcher's grab
// not until its next focus event; one created since is known, also when a launcher's grab
// held the keyboard as it came. Whether a grab holds the keyboard, and whose client it is,
// is known whatever window has the focus. A key pressed
// while a launcher held the keyboard is not the user's in the window underneath, however
// late the input tap counts it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "platform/x11/running_applications.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/xtest_input_poster.h"
#include "press_stamps.h"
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
  ASSERT_TRUE(testing::waitFor([&] { return testing::activeWindow(before.connection()) == before.id(); }));

  PostedInputFifo fifo;
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  // Active as the follower started, with no grab held: the keys reach it, known at once.
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(before.id()).has_value(); }));
  EXPECT_FALSE(follower->presence(before.id())->holderAssumed);
  EXPECT_TRUE(follower->presence(before.id())->holdsKeyboard());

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

  // The window of before has the keys again once it is back.
  ASSERT_TRUE(applications.activate(before.id()));
  EXPECT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(before.id());
    return p->holdsKeyboard() && !p->holderAssumed;
  }));
}

// A client with a menu of its own: an unmanaged window that grabs the keyboard as it opens.
class MenuClient {
 public:
  explicit MenuClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    menu_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, menu_, screen->root, 50, 50, 80, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // Another window of the same client, as an application's main window is.
    other_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, other_, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_flush(connection_);
  }
  ~MenuClient() { xcb_disconnect(connection_); }
  bool open() {
    xcb_map_window(connection_, menu_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    auto* reply = xcb_grab_keyboard_reply(
        connection_,
        xcb_grab_keyboard(connection_, 0, menu_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return held;
  }
  void close() {
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    xcb_unmap_window(connection_, menu_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  xcb_window_t menu() const { return menu_; }
  xcb_window_t other() const { return other_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t menu_ = XCB_NONE, other_ = XCB_NONE;
};

// The focus events a window hears, counted on a connection of their own.
class FocusEventCount {
 public:
  FocusEventCount(const std::string& display, xcb_window_t window)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~FocusEventCount() { xcb_disconnect(connection_); }
  std::size_t count() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (auto* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) ++count_;
      std::free(event);
    }
    return count_;
  }

 private:
  xcb_connection_t* connection_;
  std::size_t count_ = 0;
};

// Whether a grab holds the keyboard is asked of the server whatever window has the focus,
// and the asking shows the focused window no focus change (an editor that saves as it loses
// the focus would save). A grab's window, heard as it began, tells whose client holds it: a
// menu's is its application's, a locker's on the root nobody's among the windows.
TEST(WindowFollowerHolder, WhetherAGrabHoldsTheKeyboardIsAskedWithoutAFocusChangeAndSaysWhoseItIs) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XRunningApplications applications(server.display());
  TestWindow window(server.display(), TestWindowOptions{.title = "Field"}, true);
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] { return testing::activeWindow(window.connection()) == window.id(); }));
  FocusEventCount heard(server.display(), window.id());
  // Its menu window there before the follower starts: a menu opened once is kept for the
  // next time, and the follower hears every one there as it starts (a menu created and
  // grabbed at once may grab before the follower's selection of it is in).
  MenuClient menus(server.display());
  PostedInputFifo fifo;
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id()).has_value(); }));

  const auto free = follower->keyboardGrab();
  EXPECT_TRUE(free.known);
  EXPECT_FALSE(free.held);
  for (int i = 0; i < 3; ++i) follower->keyboardGrab();
  EXPECT_EQ(heard.count(), 0u) << "asking moved the focus";

  LauncherGrab locker(server.display());
  const struct {
    const char* name;
    std::function<bool()> open;
    std::function<void()> close;
    // The grab's window is known, and it is the menu client's.
    bool menusOwn;
  } cases[] = {
      {"a menu of another client", [&] { return menus.open(); }, [&] { menus.close(); }, true},
      {"a locker on the root", [&] { return locker.grab(); }, [&] { locker.ungrab(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.open());
    const auto held = follower->keyboardGrab();
    EXPECT_TRUE(held.known);
    EXPECT_TRUE(held.held);
    // Its window once the grab's start is read.
    ASSERT_TRUE(testing::waitFor([&] { return follower->lastKeyboardGrab().window.has_value(); }));
    const auto heardGrab = follower->lastKeyboardGrab();
    EXPECT_EQ(follower->grabOfClientOf(heardGrab, menus.other()), c.menusOwn);
    EXPECT_FALSE(follower->grabOfClientOf(heardGrab, window.id()));
    c.close();
    EXPECT_FALSE(follower->keyboardGrab().held);
    EXPECT_TRUE(testing::waitFor([&] { return !follower->lastKeyboardGrab().held; }));
  }
}

// A key pressed while a launcher held the keyboard (the Return that closes it) came before
// the focus events that told the launcher let go, whenever the tap counts it: it is not a key
// of the user's in the window underneath. One pressed after it let go is, also when the
// server stamped both in the same millisecond (as here, where the cases follow each other
// within milliseconds).
TEST(WindowFollowerHolder, AKeyPressedUnderAnotherProgramsGrabIsNotTheUsersInTheWindowUnderneath) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XRunningApplications applications(server.display());
  PostedInputFifo fifo;
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  TestWindow window(server.display(), TestWindowOptions{.title = "Field"}, true);
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && p->holdsKeyboard();
  }));
  testing::XTestInput input(server.display());
  PressStamps stamps(server.display());
  LauncherGrab launcher(server.display());
  const std::uint8_t key = input.keycodeFor('x');

  const struct {
    const char* name;
    bool underGrab;
    // The tap counts the press only once the follower has heard the grab end.
    bool countedLate;
    std::uint64_t keys;
  } cases[] = {
      {"pressed under the grab, counted at once", true, false, 0},
      {"pressed under the grab, counted after its end was heard", true, true, 0},
      {"pressed once the grab let go, counted late", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = follower->presence(window.id())->input.keys;
    ASSERT_TRUE(launcher.grab());
    ASSERT_TRUE(testing::waitFor(
        [&] { return follower->presence(window.id())->holder == KeyboardHolder::menuOrOtherProgram; }));
    std::optional<std::uint32_t> stamp;
    if (c.underGrab) {
      input.tap(key);
      input.sync();
      ASSERT_TRUE(stamp = stamps.next());
      if (!c.countedLate) fifo.notePhysicalKey(key, true, PostedInputFifo::KeyKind::plain, std::nullopt, stamp);
    }
    launcher.ungrab();
    ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->holdsKeyboard(); }));
    if (!c.underGrab) {
      input.tap(key);
      input.sync();
      ASSERT_TRUE(stamp = stamps.next());
    }
    if (c.countedLate) fifo.notePhysicalKey(key, true, PostedInputFifo::KeyKind::plain, std::nullopt, stamp);
    // The follower publishes once it has read the press: wait for its count, then compare.
    testing::waitFor([&] { return follower->presence(window.id())->input.keys - before == c.keys; });
    EXPECT_EQ(follower->presence(window.id())->input.keys - before, c.keys);
  }
}

// Followed from the program's start while a launcher already held the keyboard (dmenu, open
// as the program started): the keys typed into the launcher are not the user's in the window
// underneath once its end is heard, however late the tap counts them; what the tap counted
// before stays (a count never goes down), and a key after the end counts.
TEST(WindowFollowerHolder, KeysTypedIntoALauncherOpenAsTheFollowerStartedAreNotTheWindowsOnceItEnds) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XRunningApplications applications(server.display());
  TestWindow window(server.display(), TestWindowOptions{.title = "Field"}, true);
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] { return testing::activeWindow(window.connection()) == window.id(); }));
  testing::XTestInput input(server.display());
  PressStamps stamps(server.display());
  LauncherGrab launcher(server.display());
  const std::uint8_t key = input.keycodeFor('x');

  const struct {
    const char* name;
    // The tap counts the launcher's keys only once the follower has heard the grab end.
    bool countedLate;
  } cases[] = {
      {"counted as they came", false},
      {"counted after the launcher's end was heard", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(launcher.grab());
    PostedInputFifo fifo;
    auto follower = WindowFollower::open(server.display(), &fifo);
    ASSERT_NE(follower, nullptr);
    // Who holds the keyboard is not known: the focus is the window's, the grab not heard.
    ASSERT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window.id());
      return p && p->inside == true && p->holderAssumed;
    }));
    std::vector<std::uint32_t> typed;
    for (int i = 0; i < 3; ++i) {
      input.tap(key);
      input.sync();
      const auto stamp = stamps.next();
      ASSERT_TRUE(stamp);
      typed.push_back(*stamp);
      if (!c.countedLate) fifo.notePhysicalKey(key, true, PostedInputFifo::KeyKind::plain, std::nullopt, stamp);
    }
    // Read by the follower before the launcher lets go, as a launcher's keys are.
    input.sync();
    launcher.ungrab();
    ASSERT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window.id());
      return p->holdsKeyboard() && !p->holderAssumed;
    }));
    const std::uint64_t atTheEnd = follower->presence(window.id())->input.keys;
    if (c.countedLate) {
      for (const std::uint32_t stamp : typed)
        fifo.notePhysicalKey(key, true, PostedInputFifo::KeyKind::plain, std::nullopt, stamp);
    }
    EXPECT_EQ(follower->presence(window.id())->input.keys, atTheEnd) << "the launcher's keys counted in the window";

    // The user's first key in the window itself.
    input.tap(key);
    input.sync();
    const auto stamp = stamps.next();
    ASSERT_TRUE(stamp);
    fifo.notePhysicalKey(key, true, PostedInputFifo::KeyKind::plain, std::nullopt, stamp);
    EXPECT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->input.keys == atTheEnd + 1; }))
        << follower->presence(window.id())->input.keys - atTheEnd;
  }
}

}  // namespace
}  // namespace kestrova::x11
