// Window lookup and frame writes against a real X server, with and without a window
// manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/support/main_executor.h"

#include "platform/x11/window_access.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XvfbServer;

// Converts the window's integer box, so that it can be compared with the frames the controller
// reports.
Rect toRect(const TestWindow::Box& b) { return Rect(b.x, b.y, b.width, b.height); }

// What one parameter value's tests share. `windowManager` stays null on the desktop without one.
struct Desktop {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<OpenboxSession> windowManager;
  std::shared_ptr<XWindowController> controller;
  bool managed = false;
};

// The parameter picks the desktop: false is a bare server, true one with openbox. Both are started
// once and shared by all tests of the suite, so a test keeps its windows in local pointers that
// close them when it ends and must leave the window manager running.
class WindowAccessTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    for (bool managed : {false, true}) {
      auto& d = desktop(managed);
      d.managed = managed;
      d.server = std::make_unique<XvfbServer>();
      // The window manager connects to the display, so the server has to exist first.
      if (managed) d.windowManager = std::make_unique<OpenboxSession>(d.server->display());
      // No main-thread executor is given here; the tests about the hop to the main thread open
      // controllers of their own with one.
      d.controller = XWindowController::open({d.server->display(), nullptr, 0});
    }
  }
  static void TearDownTestSuite() {
    // Assigning an empty Desktop ends the servers here, rather than during the destruction of
    // statics at process exit.
    for (bool managed : {false, true}) desktop(managed) = Desktop{};
  }
  static Desktop& desktop(bool managed) {
    static Desktop desktops[2];
    return desktops[managed ? 1 : 0];
  }

  Desktop& d() { return desktop(GetParam()); }
  // Opens a window on this parameter's server and tells TestWindow whether a window manager is
  // there. The caller owns it, and its end closes the window.
  std::unique_ptr<TestWindow> window(TestWindowOptions options = {}) {
    return std::make_unique<TestWindow>(d().server->display(), std::move(options), d().managed);
  }
};

// Every TEST_P below runs once per desktop, and the generator puts the desktop's name in the
// test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Desktops, WindowAccessTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "noWindowManager"; });

TEST_P(WindowAccessTest, WindowUnderPointIsTheClientWithItsOuterFrameAndNoneOverTheRoot) {
  ASSERT_TRUE(d().controller);
  auto w = window({.x = 200, .y = 150, .width = 300, .height = 200});
  const Rect outer = toRect(w->outerFrame());
  const Rect client = toRect(w->clientFrame());
  if (d().managed) {
    EXPECT_GT(outer.height(), client.height()) << "the frame includes the title bar";
  } else {
    // One pixel of border on each side: a 300 by 200 client has a 302 by 202 outer frame that
    // starts one pixel up and to the left.
    EXPECT_EQ(outer, Rect(client.minX() - 1, client.minY() - 1, client.width() + 2, client.height() + 2))
        << "the frame includes the border";
  }

  struct Case {
    const char* name;
    Point at;
    bool hit;
  };
  // One pixel in from the outer corner is decoration under openbox, but without a window manager
  // it is the client's own first pixel, just inside the border. Both must find the same window.
  const Case cases[] = {
      {"client middle", {client.midX(), client.midY()}, true},
      {"outer top-left corner (decoration when managed)", {outer.minX() + 1, outer.minY() + 1}, true},
      {"root far from the window", {1200, 700}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = d().controller->windowUnderCursor(c.at);
    if (!c.hit) {
      EXPECT_EQ(live, nullptr);
      continue;
    }
    ASSERT_NE(live, nullptr);
    // Whichever part was hit, the window starts from its outer frame, not from the client area
    // inside it.
    EXPECT_EQ(live->startFrame(), outer);
  }
}

// The window under the pointer for a gesture is what a person can move: over a desktop,
// a panel or another program's popup there is none, as over the bare root.
TEST_P(WindowAccessTest, WindowsTheWindowManagerKeepsInPlaceAreNeverUnderThePointer) {
  ASSERT_TRUE(d().controller);
  // The flag says whether a window of that type may be taken. No type at all counts as an ordinary
  // window.
  const std::pair<std::optional<std::string>, bool> types[] = {
      {std::nullopt, true},
      {"_NET_WM_WINDOW_TYPE_NORMAL", true},
      {"_NET_WM_WINDOW_TYPE_DIALOG", true},
      {"_NET_WM_WINDOW_TYPE_UTILITY", true},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", true},
      {"_NET_WM_WINDOW_TYPE_SPLASH", true},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", false},
      {"_NET_WM_WINDOW_TYPE_DOCK", false},
      {"_NET_WM_WINDOW_TYPE_MENU", false},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", false},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", false},
  };
  // Side by side, in rows of four, so that none covers another.
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const auto& [type, moves] : types) {
    // The index is the number of windows made so far, so it matches the position in `types`. Index
    // 10 goes to column 2, row 2: x = 40 + 600 = 640, y = 60 + 460 = 520. The pitch of 300 by 230
    // leaves room for decorations around 200 by 120.
    const int i = static_cast<int>(windows.size());
    windows.push_back(window({.x = 40 + 300 * (i % 4), .y = 60 + 230 * (i / 4), .width = 200, .height = 120,
                              .windowType = type}));
  }
  // A second pass, so that every window is on screen before the first lookup. The frame is read
  // back from the server because a window manager may have placed the window elsewhere than asked.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(types[i].first.value_or("no type"));
    const Rect frame = toRect(windows[i]->outerFrame());
    auto live = d().controller->windowUnderCursor({frame.midX(), frame.midY()});
    if (!types[i].second) {
      EXPECT_EQ(live, nullptr);
      continue;
    }
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->startFrame(), frame);
  }
}

// A window maximized in both directions is left as a full-screen one is; one maximized in
// one direction is taken, held in that direction.
TEST_P(WindowAccessTest, AMaximizedWindowIsNotTakenAndOneMaximizedOneWayIsHeldThatWay) {
  ASSERT_TRUE(d().controller);
  // An empty `held` differs from a default HeldAxes: the first means that no window is found, the
  // second that it is found and free in both directions.
  const struct {
    std::vector<std::string> states;
    std::optional<HeldAxes> held;  // none: not taken
  } cases[] = {
      {{}, HeldAxes{}},
      {{"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, std::nullopt},
      {{"_NET_WM_STATE_MAXIMIZED_VERT"}, HeldAxes{.vertical = true}},
      {{"_NET_WM_STATE_MAXIMIZED_HORZ"}, HeldAxes{.horizontal = true}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& state : c.states) name += state + " ";
    SCOPED_TRACE(name);
    // A window manager is asked to maximize it as a maximize button asks (then it still
    // covers the middle of where it was); without one the client states it itself.
    auto w = window({.x = 200, .y = 150, .width = 300, .height = 200,
                     .states = d().managed ? std::vector<std::string>{} : c.states});
    if (d().managed && !c.states.empty()) testing::changeState(w->connection(), w->id(), true, c.states);
    // The window manager applies the states in its own time, and a lookup made before that would
    // see an ordinary window.
    ASSERT_TRUE(testing::waitFor([&] { return testing::hasStates(w->connection(), w->id(), c.states); }));
    // The middle of the frame asked for: 200 + 300 / 2 and 150 + 200 / 2. A window stretched in
    // either direction from there still covers it.
    auto live = d().controller->windowUnderCursor({350, 250});
    if (!c.held) {
      EXPECT_EQ(live, nullptr);
      continue;
    }
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->heldAxes(), *c.held);
  }
}

TEST_P(WindowAccessTest, EveryWriteModeLandsAndTheVerifiedOneReportsApplied) {
  ASSERT_TRUE(d().controller);
  auto w = window({.x = 100, .y = 120, .width = 320, .height = 240});
  const Rect start = toRect(w->outerFrame());
  auto live = d().controller->windowUnderCursor({start.midX(), start.midY()});
  ASSERT_NE(live, nullptr);

  // `target` is what the commit is given; `expected` differs from it where the mode ignores part
  // of the rectangle.
  struct Case {
    WindowWritePlan mode;
    Rect target;
    Rect expected;  // outer frame afterwards
  };
  const double x = start.minX(), y = start.minY(), wd = start.width(), ht = start.height();
  // The rows run in order on one window, each starting where the last one left it, so they cannot
  // be reordered freely. The first passes a 1 by 1 size that must be ignored; the second passes
  // the origin 0, 0, and the window must stay at x + 40, y + 30.
  const Case cases[] = {
      {WindowWritePlan::positionOnly, Rect(x + 40, y + 30, 1, 1), Rect(x + 40, y + 30, wd, ht)},
      {WindowWritePlan::sizeOnly, Rect(0, 0, wd + 50, ht + 20), Rect(x + 40, y + 30, wd + 50, ht + 20)},
      {WindowWritePlan::positionAndSize, Rect(300, 200, 400, 300), Rect(300, 200, 400, 300)},
      {WindowWritePlan::fullFrame, Rect(250, 180, 500, 350), Rect(250, 180, 500, 350)},
      {WindowWritePlan::verifiedFullFrame, Rect(150, 110, 420, 310), Rect(150, 110, 420, 310)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.mode)));
    // Every mode reports applied, but for an unverified one this does not yet mean that the window
    // has moved, hence the wait below.
    EXPECT_EQ(live->commit({c.target, c.mode}), WindowCommitOutcome::applied());
    // Unverified writes through a window manager land a little later.
    Rect actual;
    // The lambda stores each frame it reads, so a failure prints the last one seen. Each value may
    // differ by up to one pixel.
    EXPECT_TRUE(testing::waitFor([&] { return framesMatch(actual = toRect(w->outerFrame()), c.expected, 1.0); }))
        << actual.origin.x << "," << actual.origin.y << " " << actual.width() << "x" << actual.height();
  }
}

TEST_P(WindowAccessTest, WriteBelowTheMinimumSizeIsAdjustedWhenAWindowManagerEnforcesIt) {
  ASSERT_TRUE(d().controller);
  auto w = window({.x = 100, .y = 100, .width = 400, .height = 300, .minWidth = 300, .minHeight = 250});
  const Rect start = toRect(w->outerFrame());
  auto live = d().controller->windowUnderCursor({start.midX(), start.midY()});
  ASSERT_NE(live, nullptr);
  // 120 by 90 is below the minimum of 300 by 250 in both directions, while the position moves by
  // 10 and is free to be granted.
  const Rect target(start.minX() + 10, start.minY() + 10, 120, 90);
  const auto outcome = live->commit({target, WindowWritePlan::verifiedFullFrame});
  if (!d().managed) {
    // Only a window manager reads size hints; the server takes any size.
    EXPECT_EQ(outcome, WindowCommitOutcome::applied());
    return;
  }
  // Fatal on purpose: the frame compared next belongs to the adjusted outcome.
  ASSERT_EQ(outcome.case_, WindowCommitOutcome::Case::adjusted) << outcome.description();
  EXPECT_EQ(outcome.actualFrame, toRect(w->outerFrame()));
  // The minimum applies to the client area, so that is what comes out at exactly 300 by 250; the
  // outer frame reported above adds the decorations.
  EXPECT_EQ(toRect(w->clientFrame()).width(), 300);
  EXPECT_EQ(toRect(w->clientFrame()).height(), 250);
}

TEST_P(WindowAccessTest, EveryWriteModeIsRejectedForAGoneOrHiddenWindow) {
  ASSERT_TRUE(d().controller);
  const WindowWritePlan modes[] = {WindowWritePlan::positionOnly, WindowWritePlan::sizeOnly,
                                   WindowWritePlan::positionAndSize, WindowWritePlan::fullFrame,
                                   WindowWritePlan::verifiedFullFrame};
  // A destroyed window no longer exists on the server, while an unmapped one does but is not
  // shown. Both must be refused alike.
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "unmapped");
    auto w = window({.x = 500, .y = 300, .width = 200, .height = 150});
    const Rect start = toRect(w->outerFrame());
    // The window has to be looked up while it is still visible; the test is about a handle that
    // outlives what it refers to.
    auto live = d().controller->windowUnderCursor({start.midX(), start.midY()});
    ASSERT_NE(live, nullptr);
    if (destroy)
      w->destroy();
    else
      w->unmap();
    for (auto mode : modes) {
      SCOPED_TRACE(std::string(rawValue(mode)));
      // Even the modes that do not verify their result must notice that the window is gone, rather
      // than report applied as they do for a live one.
      EXPECT_EQ(live->commit({Rect(10, 10, 300, 200), mode}), WindowCommitOutcome::rejected());
    }
  }
}

TEST_P(WindowAccessTest, VerifiedWriteTimesOutWhenTheWindowManagerDoesNotAnswer) {
  if (!d().managed) GTEST_SKIP() << "the server itself always answers";
  auto w = window({.x = 300, .y = 300, .width = 200, .height = 150});
  const Rect start = toRect(w->outerFrame());
  auto live = d().controller->windowUnderCursor({start.midX(), start.midY()});
  ASSERT_NE(live, nullptr);
  // Nothing between pause and resume may leave the test early, since the suite's later tests share
  // this openbox. That is why the outcome is stored here and checked after the resume.
  d().windowManager->pause();
  const auto outcome = live->commit({start.offsetBy(20, 20), WindowWritePlan::verifiedFullFrame});
  d().windowManager->resume();
  EXPECT_EQ(outcome, WindowCommitOutcome::timedOut());
  // Once it answers again, writes land.
  EXPECT_EQ(live->commit({start.offsetBy(30, 30), WindowWritePlan::verifiedFullFrame}),
            WindowCommitOutcome::applied());
}

TEST_P(WindowAccessTest, ListableWindowsFollowTheTypeAndMapRulesAndCarryTheirIdentity) {
  ASSERT_TRUE(d().controller);
  auto normal = window({.x = 50, .y = 60, .width = 200, .height = 100, .title = "Notes — draft", .wmClass = "notes",
                        .pid = 4242});
  auto dialog = window({.x = 400, .y = 60, .width = 200, .height = 100, .title = "Save?",
                        .windowType = "_NET_WM_WINDOW_TYPE_DIALOG"});
  auto dock = window({.x = 0, .y = 700, .width = 200, .height = 40, .title = "dock",
                      .windowType = "_NET_WM_WINDOW_TYPE_DOCK"});
  // Created but never mapped, so it has a title and an ordinary type and is left out purely for
  // not being shown.
  auto hidden = window({.x = 600, .y = 400, .width = 100, .height = 100, .title = "hidden", .map = false});

  std::map<std::string, WindowRecord> byTitle;
  // Keyed by title, so the order of the list does not matter. The titles here must differ, as a
  // later record replaces an earlier one of the same title.
  for (auto& r : d().controller->listableWindows()) byTitle[r.title] = r;
  EXPECT_TRUE(byTitle.count("Save?"));
  EXPECT_FALSE(byTitle.count("dock"));
  EXPECT_FALSE(byTitle.count("hidden"));
  // Fatal, because the lookup on the next line would otherwise insert an empty record and compare
  // against that.
  ASSERT_TRUE(byTitle.count("Notes — draft"));
  const WindowRecord& notes = byTitle["Notes — draft"];
  EXPECT_EQ(notes.id, normal->id());
  EXPECT_EQ(notes.applicationClass, "notes");
  // The id is the one given in the window's options, although the connection that made the window
  // belongs to this test process.
  EXPECT_EQ(notes.processIdentifier, 4242);
  EXPECT_EQ(notes.frame, toRect(normal->outerFrame()));
}

TEST_P(WindowAccessTest, OwnWindowIsRecognizedByItsProcessId) {
  ASSERT_TRUE(d().controller);
  // The window states this process's id, which makes it the program's own. The shared controller
  // has no executor, so it is looked up and written on the test's thread.
  auto own = window({.x = 700, .y = 100, .width = 200, .height = 150, .pid = static_cast<uint32_t>(::getpid())});
  const Rect frame = toRect(own->outerFrame());
  auto live = d().controller->windowUnderCursor({frame.midX(), frame.midY()});
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->processIdentifier(), ::getpid());
  EXPECT_EQ(live->commit({frame.offsetBy(5, 5), WindowWritePlan::verifiedFullFrame}), WindowCommitOutcome::applied());
}

TEST_P(WindowAccessTest, OwnWindowsAreResolvedAndWrittenOnTheMainThreadOthersWhereCalled) {
  // This loop runs work when the test tells it to, so the test thread plays the main thread and
  // can see what is queued before it runs.
  auto main = std::make_shared<ManualRunLoop>();
  auto controller = XWindowController::open({d().server->display(), main, 0});
  ASSERT_TRUE(controller);
  auto own = window({.x = 60, .y = 500, .width = 200, .height = 150, .pid = static_cast<uint32_t>(::getpid())});
  // Process id 1 is never this test's, so the window counts as foreign.
  auto foreign = window({.x = 700, .y = 500, .width = 200, .height = 150, .pid = 1});
  const Rect ownFrame = toRect(own->outerFrame());
  const Rect foreignFrame = toRect(foreign->outerFrame());

  // Another process's window: resolved and written on the calling thread.
  std::thread([&] {
    // Nobody runs the loop while this thread is joined, so a hop to the main thread could not be
    // served here.
    auto live = controller->windowUnderCursor({foreignFrame.midX(), foreignFrame.midY()});
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->commit({foreignFrame.offsetBy(3, 3), WindowWritePlan::verifiedFullFrame}),
              WindowCommitOutcome::applied());
  }).join();
  // Neither the lookup nor the write of the foreign window left anything in the main thread's
  // queue.
  EXPECT_EQ(main->pendingCount(), 0u);

  // Our own window: each call waits for the main thread to run it.
  std::atomic<int> finished{0};
  std::shared_ptr<WindowCommitting> live;
  std::thread worker([&] {
    live = controller->windowUnderCursor({ownFrame.midX(), ownFrame.midY()});
    ++finished;
    // The count still reaches 2 when no window was found, so the loop below ends in a failed check
    // instead of waiting forever.
    if (live) {
      EXPECT_EQ(live->commit({ownFrame.offsetBy(4, 4), WindowWritePlan::verifiedFullFrame}),
                WindowCommitOutcome::applied());
    }
    ++finished;
  });
  // Step 1 serves the lookup and step 2 the write. Each step waits until the worker has queued
  // work, or has returned without queuing any, which the check on `finished` then catches.
  for (int step = 1; step <= 2; ++step) {
    while (main->pendingCount() == 0 && finished < step) std::this_thread::yield();
    EXPECT_EQ(finished, step - 1) << "the call returned before the main thread ran it";
    // Runs exactly one piece of work, on this thread; the worker's call can return after that.
    EXPECT_TRUE(main->runOne());
    while (finished < step) std::this_thread::yield();
  }
  // `live` is written by the worker, so it is read here after the join.
  worker.join();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(toRect(own->outerFrame()), ownFrame.offsetBy(4, 4));
}

// A main thread that is busy (or quitting) never holds up the engine's queue: the hop
// waits a bounded time, and work the main thread had not begun by then never runs.
TEST_P(WindowAccessTest, OwnWindowHopsGiveUpWhenTheMainThreadIsBusy) {
  auto main = std::make_shared<ManualRunLoop>();
  auto controller = XWindowController::open({d().server->display(), main, 0});
  ASSERT_TRUE(controller);
  auto own = window({.x = 60, .y = 300, .width = 200, .height = 150, .pid = static_cast<uint32_t>(::getpid())});
  const Rect frame = toRect(own->outerFrame());
  const Point middle{frame.midX(), frame.midY()};

  bool unresolved = false;
  // The join blocks the one thread that could run the loop, so the lookup has to give up by
  // itself. If the hop waited without a bound, the test would hang here.
  std::thread([&] { unresolved = controller->windowUnderCursor(middle) == nullptr; }).join();
  EXPECT_TRUE(unresolved) << "a resolve the main thread did not take gives no window";

  std::shared_ptr<WindowCommitting> live;
  std::atomic<bool> resolved{false};
  // This time the test thread keeps running the loop until the lookup has returned. `resolved` is
  // set after `live`, so the loop cannot stop before the window is stored.
  std::thread resolver([&] {
    live = controller->windowUnderCursor(middle);
    resolved = true;
  });
  while (!resolved) main->runOne();
  resolver.join();
  ASSERT_NE(live, nullptr);

  // Starts as applied, the opposite of what is expected, so the check cannot pass unless the
  // commit stored its own outcome.
  WindowCommitOutcome outcome = WindowCommitOutcome::applied();
  // The loop is idle again during this join. A main thread that does not answer gives the same
  // outcome as a window manager that does not answer.
  std::thread([&] { outcome = live->commit({frame.offsetBy(40, 40), WindowWritePlan::verifiedFullFrame}); }).join();
  EXPECT_EQ(outcome, WindowCommitOutcome::timedOut());
  // (The abandoned resolve already ran, as nothing, while the second one was served.)
  EXPECT_EQ(main->runUntilIdle(), 1u) << "the abandoned write is still queued";
  // A write that still ran late would have moved the window by 40 in both directions, after its
  // caller had been told that it timed out.
  EXPECT_EQ(toRect(own->outerFrame()), frame) << "and do nothing when the main thread gets to them";
}

}  // namespace
}  // namespace kestrova::x11
