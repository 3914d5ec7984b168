// The window manager engine wired to a real X server as the program wires it: the
// XInput2 tap through the shared hub, X window access, RandR screens, and the snap
// overlay on the Qt main thread. Input is raw XTest key codes and pointer motion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/overlay/snap_overlay.h"
#include "app/support/qt_main_executor.h"
#include "kit/engine/window_manager_engine.h"
#include "kit/input/input_event_hub.h"
#include "kit/support/main_executor.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/xinput_event_tap.h"
#include "platform/x11/xtest_input_poster.h"
#include "test_support.h"
#include "x_harness.h"

#include <xcb/xcb_icccm.h>

namespace kestrova {
namespace {

using kestrova::testing::OpenboxSession;
using kestrova::testing::TestWindow;
using kestrova::testing::XTestInput;
using kestrova::testing::XvfbServer;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9, kSuperL = 0xffeb, kEscape = 0xff1b;
// Any pid but ours: the test windows stand for other applications' windows.
constexpr uint32_t kOtherProcess = 4242;

Rect rectOf(const TestWindow::Box& b) { return Rect(b.x, b.y, b.width, b.height); }

// One X server, window manager and Qt application for the whole suite; the overlay
// reaches the main thread through the Qt executor, as in the program.
struct Session {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<OpenboxSession> windowManager;
  std::unique_ptr<QApplication> application;
  std::shared_ptr<app::QtMainExecutor> main;
  std::unique_ptr<app::SnapOverlay> overlay;
  std::shared_ptr<x11::XWindowController> controller;
  std::shared_ptr<InputEventHub> hub;
  std::unique_ptr<XTestInput> input;
  // The held set the tap delivered last, so a test can wait until a chord has arrived
  // before it moves the pointer (the tap reads the pointer when it delivers the change).
  std::shared_ptr<EventTapping> observer;
  std::atomic<std::uint64_t> lastModifiers{0};
};

Session& session() {
  static Session s;
  return s;
}

class EngineOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Session& s = session();
    s.server = std::make_unique<XvfbServer>();
    s.windowManager = std::make_unique<OpenboxSession>(s.server->display());
    qputenv("DISPLAY", QByteArray::fromStdString(s.server->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "test_e2e_engine";
    static char* argv[] = {name, nullptr};
    s.application = std::make_unique<QApplication>(argc, argv);
    s.main = std::make_shared<app::QtMainExecutor>();
    s.overlay = std::make_unique<app::SnapOverlay>();
    s.controller = x11::XWindowController::open({s.server->display(), s.main, 0});
    s.hub = InputEventHub::make(x11::XInputEventTap::make(EventKinds::all, s.server->display()));
    s.input = std::make_unique<XTestInput>(s.server->display());
    s.observer = s.hub->subscription(EventKinds::flags);
    s.observer->start([&s](const InputEvent& event) {
      if (const auto* changed = event.as<InputEvent::ModifiersChanged>()) {
        s.lastModifiers.store(changed->modifiers.rawValue);
      }
    });
  }
  static void TearDownTestSuite() {
    Session& s = session();
    s.input.reset();
    s.observer.reset();
    s.hub.reset();
    s.controller.reset();
    s.main.reset();
    s.overlay.reset();
    s.application.reset();  // before the server goes
    s.windowManager.reset();
    s.server.reset();
  }

  void SetUp() override {
    Session& s = session();
    ASSERT_TRUE(s.controller);
    window = std::make_unique<TestWindow>(
        s.server->display(), testing::TestWindowOptions{.x = 300, .y = 200, .width = 400, .height = 300,
                                                         .pid = kOtherProcess},
        true);
    screens = x11::ScreenReader::open(s.server->display())->current();
    engine = WindowManagerEngine::make(Configuration::default_(), s.hub->subscription(EventKinds::windowGestures),
                                       s.controller, screens);
    app::SnapOverlay* overlay = s.overlay.get();
    std::weak_ptr<app::QtMainExecutor> main = s.main;
    engine->setOnPendingZoneChanged([overlay, main](const std::optional<ZonePreview>& preview) {
      if (auto executor = main.lock()) {
        executor->post([overlay, preview] { preview ? overlay->show(*preview) : overlay->hide(); });
      }
    });
    ASSERT_TRUE(engine->start());
  }
  void TearDown() override {
    if (!engine) return;  // the set-up failed and said why
    XTestInput& in = *session().input;
    for (uint32_t keysym : {kHyperL, kAltL, kSuperL}) in.release(in.keycodeFor(keysym));
    in.sync();
    engine->stop();
    engine.reset();
    pump([] { return !session().overlay->window()->isVisible(); });
  }

  // Runs the Qt main thread until `done` holds (another process and thread are at work).
  static bool pump(const std::function<bool()>& done) {
    return testing::waitFor([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }
  bool frameBecomes(const Rect& expected) {
    return pump([&] { return rectOf(window->outerFrame()) == expected; });
  }

  // Presses the keys and waits until the tap has delivered the held set.
  void hold(std::initializer_list<uint32_t> keysyms) {
    XTestInput& in = *session().input;
    for (uint32_t keysym : keysyms) in.press(in.keycodeFor(keysym));
    in.sync();
    const Modifier expected = heldSet(keysyms);
    ASSERT_TRUE(testing::waitFor([&] { return Modifier(session().lastModifiers.load()).kindsOnly() == expected; }));
  }
  void release(std::initializer_list<uint32_t> keysyms) {
    XTestInput& in = *session().input;
    for (uint32_t keysym : keysyms) in.release(in.keycodeFor(keysym));
    in.sync();
    ASSERT_TRUE(testing::waitFor([&] { return Modifier(session().lastModifiers.load()).kindsOnly().isEmpty(); }));
  }
  static Modifier heldSet(std::initializer_list<uint32_t> keysyms) {
    Modifier held;
    for (uint32_t keysym : keysyms) {
      if (keysym == kHyperL) held.insert(Modifier::fn);
      if (keysym == kAltL) held.insert(Modifier::option);
      if (keysym == kSuperL) held.insert(Modifier::command);
    }
    return held;
  }
  // Moves the pointer from `from` by (dx, dy) in ten steps.
  void drag(Point from, double dx, double dy) {
    XTestInput& in = *session().input;
    for (int i = 1; i <= 10; ++i) {
      in.movePointer(static_cast<int>(from.x + dx * i / 10), static_cast<int>(from.y + dy * i / 10));
    }
    in.sync();
  }
  Point middleOf(const Rect& r) { return Point{std::round(r.midX()), std::round(r.midY())}; }

  std::unique_ptr<TestWindow> window;
  ScreenSnapshot screens;
  std::shared_ptr<WindowManagerEngine> engine;
};

TEST_F(EngineOnX11, MoveChordDragsTheWindowByThePointersTravel) {
  const Rect start = rectOf(window->outerFrame());
  const Point grab = middleOf(start);
  session().input->movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  drag(grab, 120, 40);
  EXPECT_TRUE(frameBecomes(start.offsetBy(120, 40))) << "frame " << window->outerFrame().x << ","
                                                      << window->outerFrame().y;
  release({kAltL, kHyperL});
  EXPECT_EQ(rectOf(window->outerFrame()), start.offsetBy(120, 40));
}

TEST_F(EngineOnX11, ResizeChordGrowsTheWindowFromItsBottomRightCorner) {
  const Rect start = rectOf(window->outerFrame());
  const Point grab = middleOf(start);
  session().input->movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kSuperL});
  drag(grab, 100, 60);
  const Rect grown(start.minX(), start.minY(), start.width() + 100, start.height() + 60);
  EXPECT_TRUE(frameBecomes(grown)) << "frame " << window->outerFrame().width << "x" << window->outerFrame().height;
  release({kSuperL, kHyperL});
}

TEST_F(EngineOnX11, DraggingToTheLeftEdgePreviewsAndSnapsToTheLeftHalf) {
  Session& s = session();
  const Rect start = rectOf(window->outerFrame());
  const Point grab = middleOf(start);
  s.input->movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  drag(grab, 2 - grab.x, 0);

  ASSERT_TRUE(pump([&] { return s.overlay->window()->isVisible(); })) << "the preview appears";
  EXPECT_EQ(s.overlay->labelText().toStdString(), "Left");
  const auto overlayID = static_cast<uint32_t>(s.overlay->window()->winId());
  for (const auto& record : s.controller->listableWindows()) EXPECT_NE(record.id, overlayID);
  auto under = s.controller->windowUnderCursor(Point{2, grab.y});
  ASSERT_TRUE(under) << "the dragged window, not the overlay, is under the pointer";
  EXPECT_EQ(under->startFrame(), rectOf(window->outerFrame()));

  release({kAltL, kHyperL});
  const Rect usable = screens.displays().at(0).usableFrame;
  const Rect leftHalf(usable.minX(), usable.minY(), usable.width() / 2, usable.height());
  EXPECT_TRUE(frameBecomes(leftHalf)) << "frame " << window->outerFrame().x << "," << window->outerFrame().y << " "
                                      << window->outerFrame().width << "x" << window->outerFrame().height;
  EXPECT_TRUE(pump([&] { return !s.overlay->window()->isVisible(); })) << "the preview goes with the release";
}

TEST_F(EngineOnX11, EscapeStopsTheDragUntilTheChordIsPressedAgain) {
  XTestInput& in = *session().input;
  const Rect start = rectOf(window->outerFrame());
  const Point grab = middleOf(start);
  in.movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  drag(grab, 50, 0);
  ASSERT_TRUE(frameBecomes(start.offsetBy(50, 0)));

  in.tap(in.keycodeFor(kEscape));
  drag(Point{grab.x + 50, grab.y}, 80, 0);  // ignored: the drag was stopped
  release({kAltL, kHyperL});

  // A new gesture from where the pointer rests (still over the window) moves it by its
  // own travel only; events arrive in order, so once it has moved, the ignored travel
  // is behind us.
  const Point rest{grab.x + 130, grab.y};
  hold({kHyperL, kAltL});
  drag(rest, 0, 30);
  EXPECT_TRUE(frameBecomes(start.offsetBy(50, 30))) << "frame " << window->outerFrame().x << ","
                                                     << window->outerFrame().y;
}

// The program's own synthesized keys (a paste, the agent's) are no chord: the window
// stays while the pointer travels under them, and the user's chord afterwards moves it
// by its own travel only.
TEST_F(EngineOnX11, TheProgramsOwnPostedChordMovesNoWindow) {
  Session& s = session();
  XTestInput& in = *s.input;
  const Rect start = rectOf(window->outerFrame());
  testing::RelativePointer pointer(s.server->display());
  const Point grab = middleOf(start);
  pointer.travelTo(static_cast<int>(grab.x), static_cast<int>(grab.y));
  auto poster = x11::XTestInputPoster::open(s.server->display());
  ASSERT_NE(poster, nullptr);
  const std::uint8_t hyper = in.keycodeFor(kHyperL), alt = in.keycodeFor(kAltL);

  ASSERT_TRUE(poster->key(hyper, true) && poster->key(alt, true) && poster->sync());
  for (int i = 0; i < 5; ++i) pointer.moveBy(10, 0);
  pointer.sync();
  ASSERT_TRUE(poster->key(alt, false) && poster->key(hyper, false) && poster->sync());

  hold({kHyperL, kAltL});
  for (int i = 0; i < 5; ++i) pointer.moveBy(0, 10);
  pointer.sync();
  EXPECT_TRUE(frameBecomes(start.offsetBy(0, 50))) << "frame " << window->outerFrame().x << ","
                                                    << window->outerFrame().y;
  release({kAltL, kHyperL});
}

// What the window manager keeps in place stays where it is under the move chord: a
// full-screen desktop window (what a desktop-icons program puts under everything) and a
// panel along the bottom edge. The same drag over an xterm in the same run moves it.
TEST_F(EngineOnX11, TheMoveChordLeavesTheDesktopAndAPanelWhereTheyAreAndMovesAnXterm) {
  Session& s = session();
  // Over no listable window the engine's queue asks the main thread, which here waits
  // for the engine: this engine's controller resolves on the calling thread.
  engine->stop();
  auto controller = x11::XWindowController::open({s.server->display(), nullptr, 0});
  ASSERT_TRUE(controller);
  auto local = WindowManagerEngine::make(Configuration::default_(), s.hub->subscription(EventKinds::windowGestures),
                                         controller, screens);
  ASSERT_TRUE(local->start());

  constexpr int width = 1280, height = 800;  // the harness's screen
  TestWindow desktop(s.server->display(),
                     {.x = 0, .y = 0, .width = width, .height = height, .title = "desktop", .borderWidth = 0,
                      .pid = kOtherProcess, .windowType = "_NET_WM_WINDOW_TYPE_DESKTOP"},
                     true);
  TestWindow dock(s.server->display(),
                  {.x = 0, .y = height - 40, .width = width, .height = 40, .title = "panel", .borderWidth = 0,
                   .pid = kOtherProcess, .windowType = "_NET_WM_WINDOW_TYPE_DOCK"},
                  true);
  testing::ChildProcess xterm =
      testing::ChildProcess::spawn({"xterm", "-geometry", "60x10+760+60"}, {"DISPLAY=" + s.server->display()});
  xcb_window_t terminal = 0;
  ASSERT_TRUE(pump([&] {
    for (const auto& record : controller->listableWindows())
      if (record.applicationClass == "XTerm") terminal = record.id;
    return terminal != 0;
  })) << "xterm did not appear";
  const auto frameOf = [&](xcb_window_t w) { return rectOf(testing::outerFrameOf(s.input->connection(), w)); };

  testing::RelativePointer pointer(s.server->display());
  // Holds the chord at `at`, travels (+100, +50) in relative steps, lets go.
  const auto dragFrom = [&](Point at) {
    pointer.travelTo(static_cast<int>(at.x), static_cast<int>(at.y));
    hold({kHyperL, kAltL});
    for (int i = 0; i < 10; ++i) pointer.moveBy(10, 5);
    pointer.sync();
    release({kAltL, kHyperL});
    local->waitUntilIdle();
  };

  const Rect desktopStart = frameOf(desktop.id()), dockStart = frameOf(dock.id());
  const Rect fixtureWindow = rectOf(window->outerFrame());
  const Point bareDesktop{1000, 450};
  ASSERT_FALSE(fixtureWindow.containsIncludingEdges(bareDesktop) ||
               frameOf(terminal).containsIncludingEdges(bareDesktop));
  dragFrom(bareDesktop);
  dragFrom(Point{200, dockStart.midY()});

  const Rect terminalStart = frameOf(terminal);
  dragFrom(Point{terminalStart.midX(), terminalStart.midY()});
  EXPECT_TRUE(pump([&] { return frameOf(terminal) == terminalStart.offsetBy(100, 50); }))
      << "xterm at " << frameOf(terminal).origin.x << "," << frameOf(terminal).origin.y;
  EXPECT_EQ(frameOf(desktop.id()), desktopStart) << "desktop at " << frameOf(desktop.id()).origin.x << ","
                                                 << frameOf(desktop.id()).origin.y;
  EXPECT_EQ(frameOf(dock.id()), dockStart) << "panel at " << frameOf(dock.id()).origin.x << ","
                                           << frameOf(dock.id()).origin.y;
  EXPECT_EQ(rectOf(window->outerFrame()), fixtureWindow);
  local->stop();
}

// Writes to our own windows hop to the main thread. A main thread that stops taking
// work (busy, or quitting) fails those writes after a bounded wait, so stopping and
// destroying the engine mid-drag ends; the hops it left behind do nothing later.
TEST_F(EngineOnX11, QuittingDuringADragOverOurOwnWindowEnds) {
  Session& s = session();
  engine->stop();
  auto main = std::make_shared<ManualRunLoop>();
  auto controller = x11::XWindowController::open({s.server->display(), main, 0});
  ASSERT_TRUE(controller);
  TestWindow own(s.server->display(),
                 {.x = 700, .y = 150, .width = 300, .height = 200, .pid = static_cast<uint32_t>(::getpid())}, true);
  auto quitting = WindowManagerEngine::make(Configuration::default_(), s.hub->subscription(EventKinds::windowGestures),
                                            controller, screens);
  ASSERT_TRUE(quitting->start());
  const Rect start = rectOf(own.outerFrame());
  const Point grab = middleOf(start);
  s.input->movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  drag(grab, 20, 0);
  // The main thread still takes work: the drag resolves the window and moves it.
  ASSERT_TRUE(testing::waitFor([&] {
    main->runUntilIdle();
    return rectOf(own.outerFrame()) == start.offsetBy(20, 0);
  }));
  // From here on it takes nothing: the drag's next write waits for it in vain.
  drag(Point{grab.x + 20, grab.y}, 40, 0);
  ASSERT_TRUE(testing::waitFor([&] { return main->pendingCount() > 0; })) << "the next write hops to the main thread";
  // A write in flight keeps the engine until it gives up waiting; only then has every
  // hop been left behind.
  const std::weak_ptr<WindowManagerEngine> gone = quitting;
  quitting->stop();
  quitting.reset();
  ASSERT_TRUE(testing::waitFor([&] { return gone.expired(); }));
  release({kAltL, kHyperL});
  main->runUntilIdle();
  EXPECT_EQ(rectOf(own.outerFrame()), start.offsetBy(20, 0)) << "writes abandoned while the main thread was away";
}

// Writes land exactly under a decorating window manager, for the bordered test window
// and for a real client (xterm, with a border of its own and size increments): every
// step of a drag follows the pointer to the pixel.
class ExactWrites : public EngineOnX11, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    EngineOnX11::SetUp();
    if (HasFatalFailure()) return;
    if (GetParam() != "xterm") {
      target = window->id();
      return;
    }
    Session& s = session();
    xterm = testing::ChildProcess::spawn({"xterm", "-geometry", "80x24+100+120"}, {"DISPLAY=" + s.server->display()});
    ASSERT_TRUE(pump([&] {
      for (const auto& record : s.controller->listableWindows())
        if (record.applicationClass == "XTerm") target = record.id;
      return target != 0;
    })) << "xterm did not appear";
    // Resizes step by whole character cells, which xterm asks for.
    xcb_size_hints_t hints{};
    xcb_connection_t* c = s.input->connection();
    if (xcb_icccm_get_wm_normal_hints_reply(c, xcb_icccm_get_wm_normal_hints(c, target), &hints, nullptr) &&
        (hints.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC)) {
      increment = {std::max(1, hints.width_inc), std::max(1, hints.height_inc)};
    }
  }

  Rect frame() { return rectOf(testing::outerFrameOf(session().input->connection(), target)); }
  bool becomes(const Rect& expected) {
    return pump([&] { return frame() == expected; });
  }
  // The smallest whole number of increments of at least `pixels`.
  int steps(int pixels, int inc) { return (pixels + inc - 1) / inc * inc; }

  xcb_window_t target = 0;
  std::pair<int, int> increment{1, 1};
  testing::ChildProcess xterm;
};

INSTANTIATE_TEST_SUITE_P(Clients, ExactWrites, ::testing::Values("testWindow", "xterm"),
                         [](const auto& info) { return info.param; });

TEST_P(ExactWrites, AMoveFollowsThePointersTravelToThePixel) {
  const Rect start = frame();
  const Point grab = middleOf(start);
  session().input->movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  drag(grab, 120, 40);
  EXPECT_TRUE(becomes(start.offsetBy(120, 40))) << "frame " << frame().origin.x << "," << frame().origin.y;
  release({kAltL, kHyperL});
  engine->waitUntilIdle();
  EXPECT_EQ(frame(), start.offsetBy(120, 40));
}

TEST_P(ExactWrites, ATopLeftResizeInFourStepsKeepsTheBottomRightCorner) {
  Configuration configuration = Configuration::default_();
  configuration.resizeAnchor = Anchor::nearestCorner;
  engine->apply(configuration);
  const Rect start = frame();
  const int dx = steps(10, increment.first), dy = steps(10, increment.second);
  Point at{std::round(start.minX() + start.width() / 4), std::round(start.minY() + start.height() / 4)};
  session().input->movePointer(static_cast<int>(at.x), static_cast<int>(at.y));
  hold({kHyperL, kSuperL});
  for (int step = 1; step <= 4; ++step) {
    at = Point{at.x - dx, at.y - dy};
    session().input->movePointer(static_cast<int>(at.x), static_cast<int>(at.y));
    session().input->sync();
    const Rect expected(start.minX() - dx * step, start.minY() - dy * step, start.width() + dx * step,
                        start.height() + dy * step);
    ASSERT_TRUE(becomes(expected)) << "step " << step << ": frame " << frame().origin.x << "," << frame().origin.y
                                   << " " << frame().width() << "x" << frame().height();
  }
  release({kSuperL, kHyperL});
  engine->waitUntilIdle();
  const Rect end = frame();
  EXPECT_EQ(end.maxX(), start.maxX());
  EXPECT_EQ(end.maxY(), start.maxY());
  EXPECT_EQ(end.origin, (Point{start.minX() - 4 * dx, start.minY() - 4 * dy}));
}

TEST_P(ExactWrites, AGestureWithNoNetTravelChangesNothing) {
  const Rect start = frame();
  const Point grab = middleOf(start);
  XTestInput& in = *session().input;
  in.movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
  hold({kHyperL, kAltL});
  release({kAltL, kHyperL});

  const int dx = steps(60, increment.first);
  for (const uint32_t gestureKey : {kAltL, kSuperL}) {
    SCOPED_TRACE(gestureKey == kAltL ? "move" : "resize");
    hold({kHyperL, gestureKey});
    in.movePointer(static_cast<int>(grab.x) + dx, static_cast<int>(grab.y));
    in.sync();
    ASSERT_TRUE(pump([&] { return frame() != start; })) << "the window follows the pointer out";
    in.movePointer(static_cast<int>(grab.x), static_cast<int>(grab.y));
    in.sync();
    EXPECT_TRUE(becomes(start)) << "frame " << frame().origin.x << "," << frame().origin.y << " " << frame().width()
                                << "x" << frame().height();
    release({gestureKey, kHyperL});
    engine->waitUntilIdle();
    EXPECT_EQ(frame(), start);
  }
}

}  // namespace
}  // namespace kestrova
