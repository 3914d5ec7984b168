// The program's one follower of windows against a real X server and window manager: each
// window the manager activates is followed from then on without being asked; its title
// comes with its own PropertyNotify, marked when it changed right after a shortcut of the
// user's there; the user's keys count for the window that had them, not the Tab of the
// window manager's Alt+Tab, which went to the manager's grab; a title read while
// another client holds the server is not known, never the one before; a destroyed window
// is told, until a new window takes its id; a title the server sent after the user's shortcut is the user's move, however
// late the input tap tells that shortcut.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kit/stt/take_place.h"
#include "platform/x11/connection.h"
#include "platform/x11/running_applications.h"
#include "platform/x11/server_hold.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/xinput_event_tap.h"
#include "platform/x11/xtest_input_poster.h"
#include "press_stamps.h"
#include "tap_recorder.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XTestInput;
using testing::XvfbServer;

constexpr std::uint32_t kControlL = 0xffe3, kNext = 0xff56, kPrior = 0xff55, kLetterA = 'a';

// Sets a window's _NET_WM_NAME over `connection`, as its client (or anyone) may.
void setTitle(xcb_connection_t* connection, xcb_window_t window, const std::string& title) {
  const xcb_atom_t name = testing::internAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = testing::internAtom(connection, "UTF8_STRING");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, utf8, 8, static_cast<std::uint32_t>(title.size()),
                      title.data());
  xcb_flush(connection);
}

// The server's time now: the stamp on a property change of a window of its own.
std::uint32_t serverTimeNow(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
  std::uint32_t time = 0;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    if (property) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    free(event);
    if (property) break;
  }
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
  return time;
}

std::optional<WindowEvent> lastTitleEvent(const WindowPresence& presence) {
  for (auto it = presence.events.rbegin(); it != presence.events.rend(); ++it) {
    if (it->kind == WindowEvent::Kind::title) return *it;
  }
  return std::nullopt;
}

TEST(WindowFollower, EachActivatedWindowIsFollowedWithItsTitleAndTheUsersInputThere) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  PostedInputFifo fifo;
  auto tap = XInputEventTap::make(EventKinds::all, server.display(), fifo);
  TapRecorder events;
  ASSERT_TRUE(tap->start(events.handler()));
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  XTestInput user(server.display());
  XRunningApplications applications(server.display());
  // A subscriber hears the same, typed, on its own thread.
  ManualRunLoop main;
  std::vector<WindowFollower::Change> heard;
  const auto subscription = follower->subscribe(
      std::shared_ptr<MainExecutor>(&main, [](MainExecutor*) {}),
      [&](const std::vector<WindowFollower::Change>& changes) { heard.insert(heard.end(), changes.begin(), changes.end()); });
  const auto heardOf = [&](WindowFollower::Change change) {
    main.runUntilIdle();
    return std::find(heard.begin(), heard.end(), change) != heard.end();
  };

  TestWindow editor(server.display(), TestWindowOptions{.title = "notes.txt - Editor", .wmClass = "Editor"}, true);
  ASSERT_TRUE(applications.activate(editor.id()));
  // Never asked to: the manager activated it.
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(editor.id());
    return p && p->holdsKeyboard() && p->title == "notes.txt - Editor";
  }));
  EXPECT_EQ(follower->active(), (WindowFollower::Active{true, editor.id()}));
  using Kind = WindowFollower::Change::Kind;
  EXPECT_TRUE(testing::waitFor([&] { return heardOf({Kind::active, editor.id()}); }));
  EXPECT_TRUE(heardOf({Kind::followed, editor.id()}));

  TestWindow terminal(server.display(), TestWindowOptions{.x = 300, .title = "Term", .wmClass = "XTerm"}, true);
  ASSERT_TRUE(applications.activate(terminal.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(terminal.id());
    return p && p->holdsKeyboard() && follower->presence(editor.id())->inside == false;
  }));

  // The user's keys count for the window that has them.
  user.tap(user.keycodeFor(kLetterA));
  user.tap(user.keycodeFor(kLetterA));
  user.sync();
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(terminal.id())->input.keys == 2; }));
  EXPECT_EQ(follower->presence(editor.id())->input.keys, 0u);

  // A title that changes by itself (the window's own program: a clock, a modified mark),
  // which the follower learns from.
  setTitle(editor.connection(), editor.id(), "*notes.txt - Editor");
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == "*notes.txt - Editor"; }));
  EXPECT_FALSE(lastTitleEvent(*follower->presence(editor.id()))->afterUserInput);
  EXPECT_TRUE(follower->presence(editor.id())->titleDrift.samePlace("notes.txt - Editor", "*notes.txt - Editor"));

  // Back in the editor, the user switches its tab with Ctrl+PageDown, and its title changes.
  ASSERT_TRUE(applications.activate(editor.id()));
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->holdsKeyboard(); }));
  const std::uint8_t control = user.keycodeFor(kControlL);
  user.press(control);
  user.tap(user.keycodeFor(kNext));
  user.release(control);
  user.sync();
  ASSERT_TRUE(testing::waitFor([&] { return fifo.userInput().shortcuts == 1; }));
  setTitle(editor.connection(), editor.id(), "todo.txt - Editor");
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == "todo.txt - Editor"; }));
  const auto editorNow = *follower->presence(editor.id());
  EXPECT_TRUE(lastTitleEvent(editorNow)->afterUserInput);
  EXPECT_EQ(editorNow.input.shortcuts, 1u);
  EXPECT_EQ(follower->presence(terminal.id())->input.shortcuts, 0u);

  // Another client holds the server as the title changes (a screenshot tool): the title is
  // not known while the answer is late, never the one before; then it is the new one.
  xcb_connection_t* holder = xcb_connect(server.display().c_str(), nullptr);
  xcb_grab_server(holder);
  setTitle(holder, editor.id(), "notes.txt - Editor");
  free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
  EXPECT_TRUE(testing::waitFor([&] { return !follower->presence(editor.id())->title.has_value(); }));
  EXPECT_FALSE(follower->presence(editor.id())->title.has_value());
  xcb_ungrab_server(holder);
  xcb_flush(holder);
  EXPECT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == "notes.txt - Editor"; }));
  xcb_disconnect(holder);

  // Closed: told once, and the window's presence says so.
  const WindowID closed = terminal.id();
  terminal.destroy();
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(closed)->destroyed; }));
  EXPECT_TRUE(testing::waitFor([&] { return heardOf({Kind::destroyed, closed}); }));
  EXPECT_TRUE(heardOf({Kind::title, editor.id()}));
  tap->stop();
}

// The server hands a closed client's ids to the next client: a window that takes the id of
// a destroyed one is not taken for it. Here the manager still names the id active from the
// closed window as the new one comes up (a manager that activates it then need not change
// the name): the new window is followed, with its own title, not told destroyed.
TEST(WindowFollower, AWindowThatTakesTheIdOfADestroyedOneIsNotTakenForIt) {
  XvfbServer server;
  auto follower = WindowFollower::open(server.display());
  ASSERT_NE(follower, nullptr);
  xcb_connection_t* client = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(client), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
  const xcb_window_t id = xcb_generate_id(client);
  const auto show = [&](const std::string& title) {
    xcb_create_window(client, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    setTitle(client, id, title);
    xcb_map_window(client, id);
    xcb_flush(client);
  };
  // The manager's word on the active window, as a manager sets it.
  const xcb_atom_t active = testing::internAtom(client, "_NET_ACTIVE_WINDOW");
  show("closed.txt - Editor");
  xcb_change_property(client, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &id);
  xcb_flush(client);
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(id);
    return p && p->title == "closed.txt - Editor";
  }));

  xcb_destroy_window(client, id);
  xcb_flush(client);
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(id)->destroyed; }));

  show("new.txt - Editor");
  EXPECT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(id);
    return p && !p->destroyed && p->title == "new.txt - Editor";
  })) << "the new window of the id is told destroyed, or not followed";
  EXPECT_EQ(follower->active(), (WindowFollower::Active{true, id}));
  xcb_disconnect(client);
}

// Without a window manager nobody names an active window: the window in front is the one
// that holds the input focus, from the start on and as its focus events tell it; a grab
// takes the keyboard, not the focus.
TEST(WindowFollower, WithoutAManagerTheFocusedWindowIsTheActiveOne) {
  XvfbServer server;
  xcb_connection_t* client = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(client), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
  const auto show = [&](std::int16_t x) {
    const xcb_window_t id = xcb_generate_id(client);
    xcb_create_window(client, XCB_COPY_FROM_PARENT, id, screen->root, x, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(client, id);
    return id;
  };
  const auto focus = [&](xcb_window_t window) {
    xcb_set_input_focus(client, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
  };
  const xcb_window_t first = show(0);
  focus(first);
  // There before the follower: read as it starts.
  auto follower = WindowFollower::open(server.display());
  ASSERT_NE(follower, nullptr);
  EXPECT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{true, first}; }));

  ManualRunLoop main;
  std::vector<WindowFollower::Change> told;
  const auto subscription = follower->subscribe(
      std::shared_ptr<MainExecutor>(&main, [](MainExecutor*) {}),
      [&](const std::vector<WindowFollower::Change>& changes) { told.insert(told.end(), changes.begin(), changes.end()); });
  const xcb_window_t second = show(300);
  focus(second);
  EXPECT_TRUE(testing::waitFor([&] {
    main.runUntilIdle();
    return follower->active() == WindowFollower::Active{true, second};
  }));
  // Told on the main thread: the change may still be on its way there once active() says so.
  EXPECT_TRUE(testing::waitFor([&] {
    main.runUntilIdle();
    return std::find(told.begin(), told.end(), WindowFollower::Change{WindowFollower::Change::Kind::active, second}) !=
           told.end();
  }));

  // Another client's grab: the focus stays where it was.
  xcb_connection_t* grabber = xcb_connect(server.display().c_str(), nullptr);
  free(xcb_grab_keyboard_reply(grabber,
                               xcb_grab_keyboard(grabber, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC),
                               nullptr));
  focus(second);
  EXPECT_FALSE(testing::waitFor([&] { return follower->active() != WindowFollower::Active{true, second}; },
                                std::chrono::milliseconds(300)));
  xcb_disconnect(grabber);

  focus(XCB_WINDOW_NONE);
  EXPECT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{true, std::nullopt}; }));
  xcb_disconnect(client);
}

// A manager names no window for a moment as the focus passes from one window to another
// (openbox hears the focus leave before it hears where it went): with the input focus in a
// window, which window is in front is not known until the manager names it, never "none";
// a focus on nothing, or on the manager's own window, is none. The manager here is a
// stand-in, so that it names none exactly while the focus is where each row puts it.
TEST(WindowFollower, AManagerNamingNoWindowWhileTheFocusIsInOneHasNotNamedItYet) {
  XvfbServer server;
  xcb_connection_t* manager = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(manager), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
  const auto show = [&](std::int16_t x, std::uint16_t size) {
    const xcb_window_t id = xcb_generate_id(manager);
    xcb_create_window(manager, XCB_COPY_FROM_PARENT, id, screen->root, x, x, size, size, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(manager, id);
    return id;
  };
  const xcb_atom_t checkAtom = testing::internAtom(manager, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t activeAtom = testing::internAtom(manager, "_NET_ACTIVE_WINDOW");
  const xcb_window_t check = show(-100, 1);
  for (const xcb_window_t on : {screen->root, check}) {
    xcb_change_property(manager, XCB_PROP_MODE_REPLACE, on, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
  }
  const xcb_window_t editor = show(0, 200);
  const auto focusAndName = [&](xcb_window_t focus, xcb_window_t named) {
    xcb_set_input_focus(manager, XCB_INPUT_FOCUS_PARENT, focus, XCB_CURRENT_TIME);
    xcb_change_property(manager, XCB_PROP_MODE_REPLACE, screen->root, activeAtom, XCB_ATOM_WINDOW, 32, 1, &named);
    free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
  };
  focusAndName(editor, editor);
  auto follower = WindowFollower::open(server.display());
  ASSERT_NE(follower, nullptr);
  ASSERT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{true, editor}; }));

  const xcb_window_t terminal = show(300, 200);
  const struct {
    const char* focus;
    xcb_window_t window;
    WindowFollower::Active active;
  } rows[] = {
      {"in the window clicked into", terminal, {false, std::nullopt}},
      {"in the window left", editor, {false, std::nullopt}},
      {"on the manager's own window", check, {true, std::nullopt}},
      {"on nothing", XCB_WINDOW_NONE, {true, std::nullopt}},
      {"on the root", XCB_INPUT_FOCUS_POINTER_ROOT, {true, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.focus);
    focusAndName(row.window, XCB_WINDOW_NONE);
    EXPECT_TRUE(testing::waitFor([&] { return follower->active() == row.active; }));
    // Named at last: known again.
    focusAndName(terminal, terminal);
    EXPECT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{true, terminal}; }));
  }
  // Named none while the focus is still in the window, which then leaves it for the manager's
  // own (openbox hiding the window moved to another desktop): no window, with no name after,
  // told by the focus's move while the desktop is never quiet (a root property changing all
  // the while, as a busy desktop's do).
  std::jthread busy([display = server.display()](std::stop_token stop) {
    xcb_connection_t* other = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_atom_t tick = testing::internAtom(other, "KESTROVA_TEST_TICK");
    for (std::uint32_t n = 0; !stop.stop_requested(); ++n) {
      xcb_change_property(other, XCB_PROP_MODE_REPLACE, root, tick, XCB_ATOM_CARDINAL, 32, 1, &n);
      xcb_flush(other);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_disconnect(other);
  });
  focusAndName(terminal, XCB_WINDOW_NONE);
  ASSERT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{false, std::nullopt}; }));
  xcb_set_input_focus(manager, XCB_INPUT_FOCUS_PARENT, check, XCB_CURRENT_TIME);
  xcb_flush(manager);
  EXPECT_TRUE(testing::waitFor([&] { return follower->active() == WindowFollower::Active{true, std::nullopt}; }));
  busy.request_stop();
  xcb_disconnect(manager);
}

// The server's time now: the stamp of a property change on `window`, as heard on
// `connection`, which selects its property changes.
std::uint32_t serverNow(xcb_connection_t* connection, xcb_window_t window) {
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t clock = testing::internAtom(connection, "KESTROVA_TEST_CLOCK");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, clock, XCB_ATOM_STRING, 8, 1, "t");
  xcb_flush(connection);
  while (xcb_generic_event_t* e = xcb_wait_for_event(connection)) {
    const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(e);
    const bool ours = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && property->atom == clock;
    const std::uint32_t time = property->time;
    free(e);
    if (ours) return time;
  }
  return 0;
}

// The input tap reads its events on a thread of its own, and may tell the shortcut that
// switched the window's tab only after the follower read the title it brought: the order
// is the server's, so a title change the server sent after the user's shortcut there is
// the user's move whenever the tap tells it, within a while; one after a plain key, or
// after a press the tap never tells, is not.
TEST(WindowFollower, AShortcutToldAfterTheTitleItBroughtStillMovesThePlace) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XTestInput user(server.display());
  XRunningApplications applications(server.display());
  TestWindow editor(server.display(), TestWindowOptions{.title = "notes.txt - Editor", .wmClass = "Editor"}, true);
  ASSERT_TRUE(applications.activate(editor.id()));
  xcb_connection_t* clock = xcb_connect(server.display().c_str(), nullptr);
  const std::uint8_t control = user.keycodeFor(kControlL), next = user.keycodeFor(kNext);
  struct Case {
    const char* name;
    std::optional<PostedInputFifo::KeyKind> told;  // none: the tap never tells the press
    bool moved;
  };
  const Case cases[] = {
      {"a shortcut told late", PostedInputFifo::KeyKind::shortcut, true},
      {"a plain key told late", PostedInputFifo::KeyKind::plain, false},
      {"a press never told", std::nullopt, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fifo that no tap feeds: the test tells it what the tap would, when it chooses.
    PostedInputFifo fifo;
    auto follower = WindowFollower::open(server.display(), &fifo);
    ASSERT_NE(follower, nullptr);
    ASSERT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(editor.id());
      return p && p->holdsKeyboard() && p->title.has_value();
    }));
    // The user's key as the server has it, then the title it brought.
    user.press(control);
    user.tap(next);
    user.release(control);
    user.sync();
    const std::uint32_t pressed = serverNow(clock, editor.id());
    const std::string title = "tab " + std::to_string(++round) + " - Editor";
    setTitle(editor.connection(), editor.id(), title);
    if (c.told) {
      // Read by now, but not told as the window's title until the tap catches up.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      EXPECT_NE(follower->presence(editor.id())->title, title);
      fifo.notePhysicalKey(control, true, PostedInputFifo::KeyKind::modifier, std::nullopt, pressed);
      fifo.notePhysicalKey(next, true, *c.told, std::nullopt, pressed);
    }
    ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == title; }));
    EXPECT_EQ(lastTitleEvent(*follower->presence(editor.id()))->afterUserInput, c.moved);
  }
  xcb_disconnect(clock);
}

// The tap tells the presses in the server's order, one by one: the Ctrl of a Ctrl+PageDown
// may be told while the PageDown, stamped in the same millisecond, is not yet. The title the
// PageDown brought waits for it, and is the user's move, not the window's own.
TEST(WindowFollower, ATitleChangeWaitsForTheShortcutToldAfterTheModifierOfItsMillisecond) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XTestInput user(server.display());
  XRunningApplications applications(server.display());
  TestWindow editor(server.display(), TestWindowOptions{.title = "notes.txt - Editor", .wmClass = "Editor"}, true);
  ASSERT_TRUE(applications.activate(editor.id()));
  PressStamps stamps(server.display());
  // A record a tap feeds: the check stands in for the tap, with the presses' real stamps.
  PostedInputFifo fifo;
  fifo.setTapped();
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(editor.id());
    return p && p->holdsKeyboard() && p->title.has_value();
  }));
  const std::uint8_t control = user.keycodeFor(kControlL), next = user.keycodeFor(kNext);
  user.press(control);
  user.tap(next);
  user.release(control);
  user.sync();
  const auto controlAt = stamps.next(), nextAt = stamps.next();
  ASSERT_TRUE(controlAt && nextAt);
  SCOPED_TRACE(*controlAt == *nextAt ? "one millisecond" : "two milliseconds");
  fifo.notePhysicalKey(control, true, PostedInputFifo::KeyKind::modifier, std::nullopt, controlAt);
  setTitle(editor.connection(), editor.id(), "todo.txt - Editor");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_NE(follower->presence(editor.id())->title, "todo.txt - Editor");
  fifo.notePhysicalKey(next, true, PostedInputFifo::KeyKind::shortcut, std::nullopt, nextAt);
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == "todo.txt - Editor"; }));
  EXPECT_TRUE(lastTitleEvent(*follower->presence(editor.id()))->afterUserInput);
}

// The follower on a desktop with the input tap, and a window of a title the manager
// activated, followed with it.
class FollowedTitles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tap_->start(events_.handler()));
    ASSERT_NE(follower, nullptr);
  }
  void TearDown() override { tap_->stop(); }

  TestWindow& activate(const std::string& title, const std::string& wmClass) {
    window_.emplace(server_.display(), TestWindowOptions{.title = title, .wmClass = wmClass}, true);
    EXPECT_TRUE(applications_.activate(window_->id()));
    EXPECT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window_->id());
      return p && p->holdsKeyboard() && p->title == title;
    }));
    return *window_;
  }

  XvfbServer server_;
  OpenboxSession openbox_{server_.display()};
  PostedInputFifo fifo;

 private:
  std::shared_ptr<XInputEventTap> tap_ = XInputEventTap::make(EventKinds::all, server_.display(), fifo);
  TapRecorder events_;

 protected:
  std::shared_ptr<WindowFollower> follower = WindowFollower::open(server_.display(), &fifo);
  XTestInput user{server_.display()};

 private:
  XRunningApplications applications_{server_.display()};
  std::optional<TestWindow> window_;
};

// The user's Ctrl+PageDown reached the window before the last look, made with the server
// held, but its program changes the title only after the hold: at the last look which tab
// the window shows is not known, and the text's keys stay out; the title's answer then
// tells the place (another tab; back by Ctrl+PageUp), and a shortcut that changed no tab
// leaves the place shown once the while for an answer is over.
TEST_F(FollowedTitles, AShortcutItsTitleHasNotAnsweredLeavesThePlaceNotKnownAtTheLastLook) {
  TestWindow& terminal = activate("TAB-A", "Term");
  if (HasFatalFailure()) return;
  // The take was spoken in tab A.
  TakePlace place = TakePlace::begin("TAB-A", follower->presence(terminal.id()));
  const auto shown = [place](const WindowPresence& presence) {
    TakePlace now = place;
    now.follow(presence);
    return now.userThere();
  };
  const std::uint8_t control = user.keycodeFor(kControlL);
  const auto shortcut = [&](std::uint32_t key) {
    user.press(control);
    user.tap(user.keycodeFor(key));
    user.release(control);
    user.sync();
  };
  // The poster's last look: the server held on the follower's connection, a reply had.
  const auto lastLook = [&] {
    ServerHold hold(follower->connection());
    EXPECT_EQ(follower->connection().sync(std::chrono::milliseconds(2000)), ReplyStatus::ok);
    const auto presence = follower->lastCheck(terminal.id());
    return std::pair{presence.value_or(WindowPresence{}), presence && shown(*presence)};
  };
  auto [before, holdsBefore] = lastLook();
  EXPECT_FALSE(before.moveUnanswered);
  EXPECT_TRUE(holdsBefore);

  struct Step {
    const char* name;
    std::uint32_t key;
    const char* titleAfter;  // none: its program changes no title
    bool shownAfter;
  };
  const Step steps[] = {
      {"Ctrl+PageDown to tab B", kNext, "TAB-B", false},
      {"Ctrl+PageUp back to tab A", kPrior, "TAB-A", true},
      {"a shortcut that changes no tab", 'c', nullptr, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    shortcut(step.key);
    auto [presence, holds] = lastLook();
    EXPECT_TRUE(presence.moveUnanswered);
    EXPECT_FALSE(holds) << "the keys would follow the user's shortcut";
    if (step.titleAfter) {
      setTitle(terminal.connection(), terminal.id(), step.titleAfter);
      ASSERT_TRUE(testing::waitFor([&] {
        const auto p = follower->presence(terminal.id());
        return p->title == step.titleAfter && !p->moveUnanswered;
      }));
    } else {
      // Not answered within the while: the shortcut moved nothing.
      ASSERT_TRUE(testing::waitFor([&] { return !follower->presence(terminal.id())->moveUnanswered; }));
    }
    place.follow(*follower->presence(terminal.id()));
    EXPECT_EQ(place.shown(), step.shownAfter);
    EXPECT_EQ(lastLook().second, step.shownAfter);
  }
}

// The program's own keys into the window (its paste keystroke, sent right after the last
// look with the server held) answered by a title change (an editor's modified mark) are
// the window's own change, also right after a shortcut of the user's there, which teaches
// the follower that mark; a key of the user's after those keys makes it the user's again.
// A change right after the user's typing there (the mark as the user types on in a saved
// file) is told so, after a shortcut too, and the mark it gave is learned as the window's.
TEST_F(FollowedTitles, ATitleChangeRightAfterTheProgramsOwnKeysIsTheWindowsOwn) {
  const struct {
    const char* name;
    bool shortcut;
    bool ownKeys;
    bool typed;  // after the program's keys, when there are any
    bool afterUserInput;
    bool afterTyping;
    bool markLearned;
  } cases[] = {
      {"a shortcut, then the title", true, false, false, true, false, false},
      {"a shortcut, the program's keys, then the title", true, true, false, false, false, true},
      {"a shortcut, the program's keys, the user's key, then the title", true, true, true, true, true, true},
      {"the user's typing, then the title", false, false, true, false, true, true},
      {"a shortcut, the user's typing, then the title", true, false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow& editor = activate("notes.txt - Editor", "Editor");
    if (HasFatalFailure()) return;
    const UserInputCount before = fifo.userInput();
    if (c.shortcut) {
      user.press(user.keycodeFor(kControlL));
      user.tap(user.keycodeFor('c'));
      user.release(user.keycodeFor(kControlL));
      user.sync();
      ASSERT_TRUE(testing::waitFor([&] { return fifo.userInput().shortcuts == before.shortcuts + 1; }));
    }
    if (c.ownKeys) {
      ServerHold hold(follower->connection());
      ASSERT_EQ(follower->connection().sync(std::chrono::milliseconds(2000)), ReplyStatus::ok);
      ASSERT_TRUE(follower->lastCheck(editor.id()));
      follower->ownKeysInto(editor.id());
    }
    if (c.typed) {
      user.tap(user.keycodeFor(kLetterA));
      user.sync();
      const std::uint64_t keys = before.keys + (c.shortcut ? 2 : 1);
      ASSERT_TRUE(testing::waitFor([&] { return fifo.userInput().keys == keys; }));
    }
    setTitle(editor.connection(), editor.id(), "*notes.txt - Editor");
    ASSERT_TRUE(testing::waitFor([&] { return follower->presence(editor.id())->title == "*notes.txt - Editor"; }));
    const WindowPresence now = *follower->presence(editor.id());
    EXPECT_EQ(lastTitleEvent(now)->afterUserInput, c.afterUserInput);
    EXPECT_EQ(lastTitleEvent(now)->afterTyping, c.afterTyping);
    EXPECT_EQ(now.titleDrift.samePlace("notes.txt - Editor", "*notes.txt - Editor"), c.markLearned);
  }
}

// The user's clicks, as a mouse makes them, on a desktop whose manager draws a frame with a
// title bar around each window.
class FollowedClicks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(follower, nullptr); }

  // The pointer moved to (x, y) as a mouse moves it.
  void pointTo(int x, int y) {
    pointer.travelTo(x, y);
    input.sync();
  }
  // Button 1 pressed and let go where the pointer is.
  void click() {
    xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    input.sync();
  }
  // Where a click lands, and how many clicks it counts as in the window.
  struct Case {
    const char* name;
    int x, y;
    std::uint64_t counted;
  };

  XvfbServer server;
  OpenboxSession openbox{server.display()};
  XRunningApplications applications{server.display()};
  PostedInputFifo fifo;
  std::shared_ptr<WindowFollower> follower = WindowFollower::open(server.display(), &fifo);
  XTestInput input{server.display()};
  testing::RelativePointer pointer{server.display()};
};

// A click counts for the window it lands in, not for the window that holds the keys as it
// is pressed: one on a panel beside the focused window (a taskbar's button that takes the
// user to another window) is not the user's there, nor one on the title bar the manager
// drew over it, which moves no caret; one in it is.
TEST_F(FollowedClicks, AClickCountsForTheWindowItLandsIn) {
  TestWindow window(server.display(), TestWindowOptions{.x = 20, .y = 20, .title = "Field"}, true);
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && p->holdsKeyboard();
  }));
  PressStamps stamps(server.display(), true);
  testing::WindowTree tree(server.display());
  const auto box = tree.rootBox(window.id());
  // The panel: a window of another client that takes no focus.
  xcb_connection_t* panelClient = input.connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(panelClient)).data;
  const xcb_window_t panel = xcb_generate_id(panelClient);
  const std::uint32_t values[] = {screen->white_pixel, 1};
  xcb_create_window(panelClient, XCB_COPY_FROM_PARENT, panel, screen->root, static_cast<std::int16_t>(box.x + box.width + 20),
                    static_cast<std::int16_t>(box.y), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(panelClient, panel);
  input.sync();

  const Case cases[] = {
      {"on a panel beside it", box.x + box.width + 70, box.y + 50, 0},
      {"on its title bar", box.x + box.width / 2, (window.outerFrame().y + box.y) / 2, 0},
      {"in it", box.x + box.width / 2, box.y + box.height / 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = follower->presence(window.id())->input.clicks;
    pointTo(c.x, c.y);
    click();
    const auto stamp = stamps.next();
    ASSERT_TRUE(stamp);
    // The tap tells it only once the follower has read where it landed, as on a loaded
    // machine, and at once after.
    ASSERT_TRUE(follower->readUpTo(*stamp) || testing::waitFor([&] { return follower->readUpTo(*stamp); }));
    fifo.notePhysicalClick(stamp);
    EXPECT_TRUE(follower->presence(window.id())->holdsKeyboard()) << "the click moved the focus";
    EXPECT_EQ(follower->presence(window.id())->input.clicks, before + c.counted);
  }
}

// A click that gave a window the focus counts for it only when it landed in the window
// itself: one on its title bar, which the manager answers by activating it, moves no caret
// in it, as a return through the manager's pager does not.
TEST_F(FollowedClicks, AClickThatGaveTheFocusCountsOnlyInsideTheWindow) {
  TestWindow other(server.display(), TestWindowOptions{.x = 450, .y = 60, .title = "Other"}, true);
  TestWindow window(server.display(), TestWindowOptions{.x = 20, .y = 60, .title = "Field"}, true);
  const auto client = window.clientFrame();
  const int middle = client.x + client.width / 2;
  // The manager focuses a window it maps, in its own time: that is over before the check
  // takes the keys elsewhere, or it would take them back midway.
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && p->holdsKeyboard();
  }));

  const Case cases[] = {
      {"on its title bar", middle, (window.outerFrame().y + client.y) / 2, 0},
      {"in it", middle, client.y + client.height / 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(applications.activate(other.id()));
    ASSERT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window.id());
      return p && !p->holdsKeyboard();
    }));
    const std::uint64_t before = follower->presence(window.id())->input.clicks;
    pointTo(c.x, c.y);
    // The tap tells the click before the manager hands the window the focus.
    fifo.notePhysicalClick(serverTimeNow(input.connection()));
    click();
    ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->holdsKeyboard(); }))
        << "the click gave the window no focus";
    // A title set after the focus came is read after the focus was fully taken in.
    const std::string title = std::string("Field ") + c.name;
    setTitle(window.connection(), window.id(), title);
    ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->title == title; }));
    EXPECT_EQ(follower->presence(window.id())->input.clicks, before + c.counted);
  }
}

// A click on a window over another (a dialog's button), which then closes and leaves the
// keys to the window under it, was not in that window: where the pointer is when the focus
// comes lies over it by then, but the click was read over the dialog.
TEST_F(FollowedClicks, AClickOnAWindowThatClosedIsNotCountedForTheWindowUnderIt) {
  TestWindow other(server.display(), TestWindowOptions{.x = 450, .y = 60, .title = "Other"}, true);
  TestWindow window(server.display(), TestWindowOptions{.x = 20, .y = 60, .title = "Field"}, true);
  const auto client = window.clientFrame();
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && p->holdsKeyboard();
  }));
  ASSERT_TRUE(applications.activate(other.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && !p->holdsKeyboard();
  }));
  // The dialog: a window of another client over the field's middle, which takes no focus.
  xcb_connection_t* dialogClient = input.connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(dialogClient)).data;
  const xcb_window_t dialog = xcb_generate_id(dialogClient);
  const std::uint32_t values[] = {screen->white_pixel, 1};
  xcb_create_window(dialogClient, XCB_COPY_FROM_PARENT, dialog, screen->root, static_cast<std::int16_t>(client.x + 10),
                    static_cast<std::int16_t>(client.y + 10), 80, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(dialogClient, dialog);
  input.sync();
  PressStamps stamps(server.display(), true);
  const std::uint64_t before = follower->presence(window.id())->input.clicks;
  pointTo(client.x + 50, client.y + 30);
  fifo.notePhysicalClick(serverTimeNow(input.connection()));
  click();
  const auto stamp = stamps.next();
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(testing::waitFor([&] { return follower->readUpTo(*stamp); }));
  // The dialog closes and the manager hands the keys to the window under it.
  xcb_destroy_window(dialogClient, dialog);
  input.sync();
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->holdsKeyboard(); }));
  // A title set after the focus came is read after the focus was fully taken in.
  setTitle(window.connection(), window.id(), "Field after the dialog");
  ASSERT_TRUE(testing::waitFor([&] { return follower->presence(window.id())->title == "Field after the dialog"; }));
  EXPECT_EQ(follower->presence(window.id())->input.clicks, before);
}

// A click on a window that does not hold the keys (on a tab's header, as the user comes
// back), which its program answers with another title before the manager hands it the focus
// (a manager slowed by a loaded machine): the change is the user's move, not the window's own.
TEST_F(FollowedClicks, ATitleChangeAnsweringTheClickThatBringsAWindowBackIsTheUsersMove) {
  TestWindow other(server.display(), TestWindowOptions{.x = 450, .y = 60, .title = "Other"}, true);
  TestWindow window(server.display(), TestWindowOptions{.x = 20, .y = 60, .title = "Tab A"}, true);
  const auto client = window.clientFrame();
  ASSERT_TRUE(applications.activate(window.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && p->holdsKeyboard() && p->title == "Tab A";
  }));
  ASSERT_TRUE(applications.activate(other.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(window.id());
    return p && !p->holdsKeyboard();
  }));
  PressStamps stamps(server.display(), true);
  pointTo(client.x + client.width / 2, client.y + client.height / 2);
  openbox.pause();
  click();
  const auto stamp = stamps.next();
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(testing::waitFor([&] { return follower->readUpTo(*stamp); }));
  setTitle(window.connection(), window.id(), "Tab B");
  const bool read = testing::waitFor([&] { return follower->presence(window.id())->title == "Tab B"; });
  openbox.resume();
  ASSERT_TRUE(read);
  const WindowPresence now = *follower->presence(window.id());
  EXPECT_FALSE(now.holdsKeyboard()) << "the manager handed the focus over before the title";
  EXPECT_TRUE(lastTitleEvent(now)->afterUserInput);
}

// Under a manager that draws no frames (bspwm), a click from one window into another window
// of the same application (one client) lands in that other window: it is not the user's in
// the window it leaves.
TEST(WindowFollower, UnderAFramelessManagerAClickIntoAnotherWindowOfTheSameApplicationIsNotInTheOneLeft) {
  XvfbServer server;
  testing::WindowManagerSession bspwm(server.display(), testing::WindowManagerKind::bspwm);
  PostedInputFifo fifo;
  const std::shared_ptr<WindowFollower> follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  XRunningApplications applications(server.display());
  XTestInput input(server.display());
  testing::RelativePointer pointer(server.display());
  // Taken in as bspwm tiles it (it sets no frame extents to wait for).
  TestWindow left(server.display(), TestWindowOptions{.title = "Left"}, false);
  // The application's second window, on the same connection.
  xcb_connection_t* client = left.connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
  const xcb_window_t second = xcb_generate_id(client);
  const std::uint32_t values[] = {screen->white_pixel};
  xcb_create_window(client, XCB_COPY_FROM_PARENT, second, screen->root, 0, 0, 300, 200, 1,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  setTitle(client, second, "Second");
  xcb_map_window(client, second);
  xcb_flush(client);
  testing::WindowTree tree(server.display());
  ASSERT_TRUE(testing::waitFor([&] { return tree.rootBox(second).width > 0; }));
  ASSERT_TRUE(applications.activate(left.id()));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto p = follower->presence(left.id());
    return p && p->holdsKeyboard();
  }));
  PressStamps stamps(server.display(), true);
  const std::uint64_t before = follower->presence(left.id())->input.clicks;
  const auto box = tree.rootBox(second);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  input.sync();
  xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  input.sync();
  const auto stamp = stamps.next();
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(testing::waitFor([&] { return follower->readUpTo(*stamp); }));
  fifo.notePhysicalClick(stamp);
  EXPECT_EQ(follower->presence(left.id())->input.clicks, before);
}

// A key counts for the window only when it reached it: the window manager's Alt+Tab, whose
// Tab begins the manager's grab on the root and goes to it, is not the user's in the window
// it leaves. A key that opens a menu of the window's own client, and one let go before
// another program grabs the keyboard on the root, did reach it. The input tap tells each
// press only once the follower has read the grab that took the keys away, as on a loaded
// machine: what came before the keys left still counts for the window.
TEST(WindowFollower, AKeyCountsForTheWindowOnlyWhenItReachedIt) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  XRunningApplications applications(server.display());
  PostedInputFifo fifo;
  fifo.setTapped();
  auto follower = WindowFollower::open(server.display(), &fifo);
  ASSERT_NE(follower, nullptr);
  XTestInput user(server.display());
  PressStamps stamps(server.display());
  TestWindow other(server.display(), TestWindowOptions{.x = 450, .title = "Other"}, true);
  ASSERT_TRUE(applications.activate(other.id()));
  TestWindow window(server.display(), TestWindowOptions{.x = 20, .title = "Field"}, true);
  xcb_connection_t* c = user.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto grabbed = [](xcb_connection_t* client, xcb_window_t on) {
    auto* reply = xcb_grab_keyboard_reply(
        client, xcb_grab_keyboard(client, 0, on, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    free(reply);
    return ok;
  };
  const auto ungrab = [](xcb_connection_t* client) {
    xcb_ungrab_keyboard(client, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
  };
  using Kind = PostedInputFifo::KeyKind;
  // The presses read since the case began, told to the tap's record once the keys left the
  // window.
  std::vector<std::pair<std::uint8_t, Kind>> pressed;
  const auto tellOnceLeft = [&] {
    ASSERT_TRUE(testing::waitFor([&] { return !follower->presence(window.id())->holdsKeyboard(); }));
    for (const auto& [keycode, kind] : pressed) {
      const auto stamp = stamps.next();
      ASSERT_TRUE(stamp);
      ASSERT_TRUE(testing::waitFor([&] { return follower->readUpTo(*stamp); }));
      fifo.notePhysicalKey(keycode, true, kind, std::nullopt, stamp);
    }
  };
  const std::uint8_t alt = user.keycodeFor(0xffe9), tab = user.keycodeFor(0xff09), key = user.keycodeFor(kLetterA);

  const struct {
    const char* name;
    std::function<void()> press;
    std::uint64_t counted;
  } cases[] = {
      {"the window manager's Alt+Tab",
       [&] {
         user.press(alt);
         user.press(tab);
         user.sync();
         pressed = {{alt, Kind::modifier}, {tab, Kind::shortcut}};
         tellOnceLeft();
         // Held meanwhile, as a hand holds it while the manager takes the keyboard.
         user.release(tab);
         ASSERT_TRUE(testing::waitFor([&] { return testing::keyboardHeldQuietly(c); }));
         user.release(alt);
         user.sync();
         // The manager named the other window and handed it the keys.
         ASSERT_TRUE(testing::waitFor(
             [&] { return testing::activeWindow(c) == other.id() && testing::inputFocus(c) == other.id(); }));
       },
       0},
      {"a key that opens a menu of its own",
       [&] {
         xcb_connection_t* own = window.connection();
         const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
         const xcb_window_t menu = xcb_generate_id(own);
         const std::uint32_t values[] = {1};
         xcb_create_window(own, XCB_COPY_FROM_PARENT, menu, screen->root, 30, 30, 80, 80, 0,
                           XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
         xcb_map_window(own, menu);
         user.press(key);
         user.sync();
         ASSERT_TRUE(grabbed(own, menu));
         pressed = {{key, Kind::plain}};
         tellOnceLeft();
         user.release(key);
         user.sync();
         ungrab(own);
         xcb_destroy_window(own, menu);
         xcb_flush(own);
       },
       1},
      {"a key let go before another program grabs the keyboard on the root",
       [&] {
         user.tap(key);
         user.sync();
         ASSERT_TRUE(grabbed(c, root));
         pressed = {{key, Kind::plain}};
         tellOnceLeft();
         ungrab(c);
       },
       1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(applications.activate(window.id()));
    // The server sends the keys to the window before the case presses any: the manager may
    // act on the activation late on a loaded machine, and the follower's look may still be
    // the one from before the last case's end (the keys back at the window as a grab ended).
    ASSERT_TRUE(testing::waitFor([&] { return testing::inputFocus(c) == window.id(); }));
    ASSERT_TRUE(testing::waitFor([&] {
      const auto p = follower->presence(window.id());
      return p && p->holdsKeyboard() && !p->holderAssumed;
    }));
    const std::uint64_t before = follower->presence(window.id())->input.keys;
    k.press();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing::waitFor([&] { return !testing::keyboardHeldQuietly(c); }));
    EXPECT_EQ(follower->presence(window.id())->input.keys, before + k.counted);
  }
}

}  // namespace
}  // namespace kestrova::x11
