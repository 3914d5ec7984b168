// Window search's list of windows and its raise, against a real X server with and
// without a window manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <thread>

#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_focuser.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::cardinal;
using testing::moveToDesktop;

using kestrova::testing::activeWindow;

using testing::OpenboxSession;
using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XvfbServer;

// Windows without a title share the empty key, and of several with one title the last in the list
// wins, so a test looks up only windows to which it gave distinct titles.
std::map<std::string, WindowInfo> byTitle(const std::vector<WindowInfo>& windows) {
  std::map<std::string, WindowInfo> result;
  for (const auto& w : windows) result[w.title.value_or("")] = w;
  return result;
}

// Each call is a fresh round trip to the server, so it can be polled. A null reply, as for a
// window that is gone, counts as not viewable. Viewable is stricter than mapped: a window whose
// parent frame is unmapped does not count either.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
  XcbPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// GoogleTest builds a new fixture for each test, so no windows, focus or stacking order carry over
// from one to the next. The server is a member, so it outlives the sessions and windows a test
// body holds as locals.
class WindowSearchDriversTest : public ::testing::Test {
 protected:
  // `managed` is true in the tests that run Openbox and false in those that have no window
  // manager.
  std::unique_ptr<TestWindow> window(TestWindowOptions options, bool managed) {
    return std::make_unique<TestWindow>(server.display(), std::move(options), managed);
  }
  XvfbServer server;
};

TEST_F(WindowSearchDriversTest, WithAWindowManagerIconifiedClientsAreListedAndRaisedBack) {
  OpenboxSession openbox(server.display());
  // This window and "later" below share pid 4242 but differ in class, so a name taken from the
  // process alone could not satisfy the checks on both.
  auto notes = window({.x = 50, .y = 60, .width = 300, .height = 200, .title = "notes", .wmClass = "Notes", .pid = 4242},
                      true);
  auto dock = window({.x = 0, .y = 740, .width = 300, .height = 40, .title = "dock", .pid = 4243,
                      .windowType = "_NET_WM_WINDOW_TYPE_DOCK"},
                     true);
  auto minimized =
      window({.x = 400, .y = 300, .width = 200, .height = 150, .title = "later", .wmClass = "Later", .pid = 4242}, true);
  // Iconifying is carried out by the window manager in its own time. Without the wait, the list
  // could be taken while the window is still on screen.
  testing::iconify(*minimized);
  ASSERT_TRUE(testing::waitFor([&] { return !viewable(minimized->connection(), minimized->id()); }));

  XWindowEnumerator enumerator(server.display());
  const auto listed = byTitle(enumerator.windows());
  EXPECT_EQ(listed.count("dock"), 0u);
  // These two stop the test, because `at()` below would throw for a missing title.
  ASSERT_EQ(listed.count("notes"), 1u);
  ASSERT_EQ(listed.count("later"), 1u);
  const WindowInfo& front = listed.at("notes");
  EXPECT_EQ(front.windowID, notes->id());
  EXPECT_EQ(front.pid, 4242);
  EXPECT_EQ(front.appName, "Notes");
  EXPECT_TRUE(front.isOnScreen);
  // The expected frame is the outer one, which under a manager that decorates windows need not be
  // the 300 × 200 at 50, 60 asked for above.
  const auto outer = notes->outerFrame();
  EXPECT_EQ(front.frame, Rect(outer.x, outer.y, outer.width, outer.height));
  const WindowInfo& hidden = listed.at("later");
  EXPECT_FALSE(hidden.isOnScreen);
  EXPECT_EQ(hidden.appName, "Later");
  EXPECT_EQ(front.bundleID, "Notes");
  EXPECT_EQ(hidden.bundleID, "Later") << "each window of one process is of its own class";

  XWindowFocuser focuser(server.display());
  EXPECT_TRUE(focuser.raise(hidden));
  // Both must hold in the same poll: a window that is mapped again but not active has not been
  // brought forward, nor has one marked active while still hidden.
  EXPECT_TRUE(testing::waitFor([&] {
    return viewable(minimized->connection(), minimized->id()) && activeWindow(minimized->connection()) == minimized->id();
  }));
}

TEST_F(WindowSearchDriversTest, WithoutAWindowManagerTheRaisedWindowEndsOnTopWithTheFocus) {
  // Creation order sets the stacking: "front" comes second and so lies above "back". They overlap
  // from 150, 150 to 400, 300, so the order matters on screen too.
  auto back = window({.x = 100, .y = 100, .width = 300, .height = 200, .title = "back", .pid = 77}, false);
  auto front = window({.x = 150, .y = 150, .width = 300, .height = 200, .title = "front", .pid = 77}, false);
  // A child of the root like the others, but never mapped. The count of 2 below shows that it is
  // left out.
  auto unmapped = window({.title = "unmapped", .pid = 77, .map = false}, false);

  XWindowEnumerator enumerator(server.display());
  // Kept as the vector, not passed through `byTitle`, because the order is what is being checked.
  const auto windows = enumerator.windows();
  ASSERT_EQ(windows.size(), 2u) << "the root's mapped windows, top first";
  EXPECT_EQ(windows[0].windowID, front->id());
  EXPECT_EQ(windows[1].windowID, back->id());

  // Found by title and frame when its number is not known.
  WindowInfo wanted = windows[1];
  // Only the number is spoiled. Both windows have pid 77, so the process cannot tell them apart,
  // and title and frame still describe "back".
  wanted.windowID = 1;
  XWindowFocuser focuser(server.display());
  ASSERT_TRUE(focuser.raise(wanted));
  xcb_connection_t* c = back->connection();
  // The active-window property is a window manager's to keep. With none running, the test asks the
  // server itself who has the input focus.
  XcbPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->focus, back->id());
  // A second listing is taken because `windows` still holds the order from before the raise. The
  // list is top first, so its first entry is the topmost window.
  EXPECT_EQ(enumerator.windows().front().windowID, back->id());
}

TEST_F(WindowSearchDriversTest, ConcurrentSnapshotsAreEachCompleteAndAMissingWindowIsNotRaised) {
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (int i = 0; i < 6; ++i)
    windows.push_back(window({.x = 20 * i, .y = 20 * i, .title = "w" + std::to_string(i), .pid = 90}, false));
  XWindowEnumerator enumerator(server.display());
  // Declared outside the block below, whose end joins both threads. Reading the vectors after it
  // therefore cannot race with the writes.
  std::vector<WindowInfo> first, second;
  {
    // Both threads call the same enumerator, so the calls may overlap on whatever state it holds.
    std::jthread a([&] { first = enumerator.windows(); });
    std::jthread b([&] { second = enumerator.windows(); });
  }
  EXPECT_EQ(first.size(), 6u);
  // Compares the entries in order, so the count checked on `first` holds for `second` as well.
  EXPECT_EQ(first, second);

  testing::ScopedLogCapture log;
  XWindowFocuser focuser(server.display());
  // A real entry with both its number and its title replaced. In the test above the title was left
  // intact and the window was still found; here neither leads to one.
  WindowInfo stranger = first.front();
  stranger.windowID = 1;
  stranger.title = "nobody";
  EXPECT_FALSE(focuser.raise(stranger));
  EXPECT_EQ(log->messages("accessibility"),
            std::vector<std::string>{"window-search focuser could not resolve a client window for windowID 1"});
}

// Tk sets no _NET_WM_PID: the window is listed all the same, with the process X-Resource
// names, by its class, and raised; so is a bare client of this process.
TEST_F(WindowSearchDriversTest, WindowsWithoutAProcessPropertyAreListedWithTheirClientsProcessAndRaised) {
  OpenboxSession openbox(server.display());
  testing::TempDir dir;
  // Tk names the application, and so the window's class, after its script.
  testing::writeFile(dir / "marmalade",
                     "wm title . {marmalade recipes}\n"
                     "wm geometry . 320x120+400+300\n"
                     "label .l -text {orange marmalade simmer forty minutes}\n"
                     "pack .l\n");
  testing::ChildProcess tk = testing::ChildProcess::spawn({"wish", (dir / "marmalade").string()},
                                                          {"DISPLAY=" + server.display()});
  // No pid is given here, so the process expected below, this test's own, has to come from the X
  // connection.
  auto bare = window({.x = 50, .y = 60, .width = 300, .height = 200, .title = "bare", .wmClass = "Bare"}, true);

  XWindowEnumerator enumerator(server.display());
  std::map<std::string, WindowInfo> listed;
  // Each poll overwrites `listed`, so on success it holds the very snapshot in which the title was
  // found. The long limit leaves time for the interpreter to start.
  ASSERT_TRUE(testing::waitFor([&] { return (listed = byTitle(enumerator.windows())).count("marmalade recipes"); },
                               std::chrono::seconds(20)))
      << "wish is missing or its window did not come: scripts/install-deps installs tk";
  const WindowInfo& recipes = listed.at("marmalade recipes");
  EXPECT_EQ(recipes.pid, tk.pid());
  // Tk capitalises the first letter of the script's name to form the class: marmalade becomes
  // Marmalade.
  EXPECT_EQ(recipes.bundleID, "Marmalade");
  ASSERT_EQ(listed.count("bare"), 1u);
  EXPECT_EQ(listed.at("bare").pid, ::getpid());
  EXPECT_EQ(listed.at("bare").bundleID, "Bare");

  XWindowFocuser focuser(server.display());
  EXPECT_TRUE(focuser.raise(recipes));
  // The active window is published on the root, so any client's connection can read it; `bare`
  // merely lends its own.
  EXPECT_EQ(activeWindow(bare->connection()), recipes.windowID);
  EXPECT_TRUE(focuser.raise(listed.at("bare")));
  EXPECT_EQ(activeWindow(bare->connection()), bare->id());
}

// A window on another desktop is brought: its desktop becomes the current one and the
// window the active one, before the raise says it is done.
TEST_F(WindowSearchDriversTest, AWindowOnAnotherDesktopIsBroughtToThatDesktopAndActivated) {
  OpenboxSession openbox(server.display());
  auto here = window({.x = 50, .y = 60, .width = 300, .height = 200, .title = "here", .pid = 31}, true);
  auto away = window({.x = 400, .y = 300, .width = 300, .height = 200, .title = "away", .pid = 32}, true);
  xcb_connection_t* c = here->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Desktops count from 0, so index 2 used below needs at least three. A missing property reads as
  // 0 and fails here.
  ASSERT_GE(cardinal(c, root, "_NET_NUMBER_OF_DESKTOPS").value_or(0), 3u);
  moveToDesktop(c, away->id(), 2);
  // The manager moves the window in its own time. Raising before that could find it still on the
  // current desktop and prove nothing.
  ASSERT_TRUE(testing::waitFor([&] { return cardinal(c, away->id(), "_NET_WM_DESKTOP") == 2u; }));
  // Moving the window did not switch desktops, so a current desktop of 2 later on is the raise's
  // doing.
  ASSERT_EQ(cardinal(c, root, "_NET_CURRENT_DESKTOP"), 0u);

  XWindowEnumerator enumerator(server.display());
  const auto listed = byTitle(enumerator.windows());
  ASSERT_EQ(listed.count("away"), 1u) << "windows of every desktop are listed";
  XWindowFocuser focuser(server.display());
  EXPECT_TRUE(focuser.raise(listed.at("away")));
  // Done means done: no wait here.
  EXPECT_EQ(cardinal(c, root, "_NET_CURRENT_DESKTOP"), 2u);
  EXPECT_EQ(activeWindow(c), away->id());
  EXPECT_TRUE(viewable(c, away->id()));
}

// A window manager that does not answer brings nothing: the raise says so, and so does
// the log, instead of reporting it done.
TEST_F(WindowSearchDriversTest, ARaiseTheWindowManagerDoesNotCarryOutIsReportedAsNotDone) {
  OpenboxSession openbox(server.display());
  auto front = window({.x = 50, .y = 60, .width = 300, .height = 200, .title = "front", .pid = 41}, true);
  auto back = window({.x = 100, .y = 100, .width = 300, .height = 200, .title = "back", .pid = 42}, true);
  XWindowEnumerator enumerator(server.display());
  const auto listed = byTitle(enumerator.windows());
  ASSERT_EQ(listed.count("front"), 1u);
  // The manager focuses the newer window as it maps it, not necessarily before the map returns.
  ASSERT_TRUE(testing::waitFor([&] { return activeWindow(front->connection()) == back->id(); }));

  testing::ScopedLogCapture log;
  // Paused only once "back" is known to be active, so the active window named in the log is
  // settled. The raise has to give up by itself, since the manager resumes only after it returns.
  openbox.pause();
  XWindowFocuser focuser(server.display());
  // The result is kept and checked after `resume()`, so the manager is running again whatever the
  // outcome.
  const bool raised = focuser.raise(listed.at("front"));
  openbox.resume();
  EXPECT_FALSE(raised);
  EXPECT_TRUE(log->contains("window-search could not bring window " + std::to_string(front->id()) +
                            " to the front: the active window is window " + std::to_string(back->id())))
      << [&] {
           std::string lines;
           for (const auto& line : log->messages("accessibility")) lines += line + "\n";
           return lines;
         }();
}

// Under each tiling manager a window comes forward from beside the one in front, and that
// one back again: dwm only marks a window urgent at a pager's request, and focuses the one
// the pointer enters.
class WindowSearchRaiseUnderTiling : public ::testing::TestWithParam<testing::WindowManagerKind> {
 protected:
  // A missing manager only skips the case on a developer's machine. Under CI a failure is recorded
  // first, and the skip then keeps the body from running without its manager.
  void SetUp() override {
    if (testing::onPath(testing::programOf(GetParam()))) return;
    if (testing::underCI()) ADD_FAILURE() << testing::programOf(GetParam()) << " is not installed (scripts/install-deps)";
    GTEST_SKIP();
  }
};

TEST_P(WindowSearchRaiseUnderTiling, TheWindowBesideTheOneInFrontComesForward) {
  // Locals are destroyed in reverse order: the windows go first, then the manager, and the server
  // last.
  XvfbServer server;
  testing::WindowManagerSession manager(server.display(), GetParam());
  // Mapped as plain clients: not every tiling manager keeps the lists a stacking one does.
  TestWindow chosen(server.display(), {.title = "chosen", .pid = 51}, false);
  TestWindow front(server.display(), {.title = "front", .pid = 52}, false);
  xcb_connection_t* c = front.connection();
  XWindowEnumerator enumerator(server.display());
  std::map<std::string, WindowInfo> listed;
  ASSERT_TRUE(testing::waitFor([&] {
    listed = byTitle(enumerator.windows());
    return listed.count("chosen") && listed.count("front");
  })) << "the manager did not list both windows";
  XWindowFocuser focuser(server.display());
  // One in front, whatever the manager does with a new window.
  ASSERT_TRUE(focuser.raise(listed.at("front")));
  // Since "front" was raised just before, "chosen" cannot already be the active window, and a
  // raise that did nothing would show in the next check.
  EXPECT_TRUE(focuser.raise(listed.at("chosen")));
  EXPECT_EQ(activeWindow(c), chosen.id());
}

INSTANTIATE_TEST_SUITE_P(Tiling, WindowSearchRaiseUnderTiling,
                         ::testing::Values(testing::WindowManagerKind::dwm, testing::WindowManagerKind::i3,
                                           testing::WindowManagerKind::bspwm, testing::WindowManagerKind::herbstluftwm,
                                           testing::WindowManagerKind::spectrwm),
                         [](const auto& info) { return std::string(testing::programOf(info.param)); });

TEST(WindowSearchDriversWithoutServerTest, AnUnreachableDisplayGivesAnEmptyListAndOneErrorLine) {
  // Nothing serves this display. Building the enumerator and the focuser must still work, with the
  // failure showing only in what their calls return.
  testing::UnservedDisplay nobody;
  testing::ScopedLogCapture log;
  XWindowEnumerator enumerator(nobody.display());
  EXPECT_TRUE(enumerator.windows().empty());
  // Compares the whole list of messages, so a second line in this category would fail as well.
  EXPECT_EQ(log->messages("windowsearch.enumerator"), std::vector<std::string>{"_NET_CLIENT_LIST returned nothing"});
  XWindowFocuser focuser(nobody.display());
  EXPECT_FALSE(focuser.raise(WindowInfo{}));
}

}  // namespace
}  // namespace kestrova::x11
