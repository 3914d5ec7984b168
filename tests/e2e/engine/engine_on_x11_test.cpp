// The window manager engine wired to a real X server as the program wires it: the
// XInput2 tap through the shared hub, X window access, RandR screens, and the snap
// overlay on the Qt main thread. Input is raw XTest key codes and pointer motion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

#include "app/overlay/snap_overlay.h"
#include "app/support/qt_main_executor.h"
#include "kit/engine/window_manager_engine.h"
#include "kit/input/input_event_hub.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/xinput_event_tap.h"
#include "test_support.h"
#include "x_harness.h"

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

}  // namespace
}  // namespace kestrova
