// The move and resize chords under each window manager a Linux desktop may run, and
// under none: real clients in processes of their own (xterm, which steps by character
// cells; a Tk window with a minimum and a maximum size, another that keeps its aspect; a
// full-screen and a maximized xterm; a client asking for sizes larger than any screen),
// driven by XTest keys and relative pointer motion through the engine as the program
// wires it.
#include <gtest/gtest.h>

#include <xcb/xcb_icccm.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/engine/window_manager_engine.h"
#include "kit/geometry/snap_zone.h"
#include "kit/input/input_event_hub.h"
#include "platform/x11/agent_action_executor.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/xinput_event_tap.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using testing::ChildProcess;
using testing::RelativePointer;
using testing::WindowManagerKind;
using testing::WindowManagerSession;
using testing::XTestInput;
using testing::XvfbServer;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9, kSuperL = 0xffeb;

// No manager, or one of these.
using Manager = std::optional<WindowManagerKind>;

std::string nameOf(const Manager& manager) { return manager ? testing::programOf(*manager) : "none"; }

Rect rectOf(const testing::TestWindow::Box& b) { return Rect(b.x, b.y, b.width, b.height); }

// Every window the engine takes, and the outcome of every write to it.
class RecordingController final : public WindowControlling {
 public:
  explicit RecordingController(std::shared_ptr<x11::XWindowController> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override {
    auto window = inner_->windowUnderCursor(at);
    std::lock_guard lock(mutex_);
    taken_ += window ? 1 : 0;
    return window ? std::make_shared<Recording>(std::move(window), *this) : nullptr;
  }

  int taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // The writes that succeeded.
  int written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // The outcomes that were no success, by case name.
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  class Recording final : public WindowCommitting {
   public:
    Recording(std::shared_ptr<WindowCommitting> inner, RecordingController& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    Rect startFrame() const override { return inner_->startFrame(); }
    SizeLimits sizeLimits() const override { return inner_->sizeLimits(); }
    HeldAxes heldAxes() const override { return inner_->heldAxes(); }
    std::optional<std::int32_t> processIdentifier() const override { return inner_->processIdentifier(); }
    WindowCommitOutcome commit(const FramePlan& plan) override {
      const WindowCommitOutcome outcome = inner_->commit(plan);
      std::lock_guard lock(owner_.mutex_);
      if (outcome.succeeded()) {
        owner_.written_ += 1;
      } else {
        owner_.failures_.push_back(std::string(outcome.caseName()));
      }
      return outcome;
    }
    void finish() override { inner_->finish(); }
    bool keptInPlace() const override { return inner_->keptInPlace(); }

   private:
    std::shared_ptr<WindowCommitting> inner_;
    RecordingController& owner_;
  };

  std::shared_ptr<x11::XWindowController> inner_;
  std::mutex mutex_;
  int taken_ = 0;
  int written_ = 0;
  std::vector<std::string> failures_;
};

// One X server per manager, started when a check first asks for it and kept for the
// rest of the run, with the tap, the window access and the input devices on it.
struct Desktop {
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<WindowManagerSession> manager;
  std::shared_ptr<x11::XWindowController> windows;
  std::shared_ptr<InputEventHub> hub;
  std::unique_ptr<XTestInput> keys;
  std::unique_ptr<RelativePointer> pointer;
  ScreenSnapshot screens;
  // The held set the tap delivered last: a chord counts once the tap has seen it.
  std::shared_ptr<EventTapping> observer;
  std::atomic<std::uint64_t> lastModifiers{0};
};

std::map<std::string, std::unique_ptr<Desktop>>& desktops() {
  static std::map<std::string, std::unique_ptr<Desktop>> all;
  return all;
}

class Desktops : public ::testing::Environment {
 public:
  void TearDown() override { desktops().clear(); }
};
const auto* const kDesktops = ::testing::AddGlobalTestEnvironment(new Desktops);

Desktop& desktopFor(const Manager& manager) {
  auto& slot = desktops()[nameOf(manager)];
  if (slot) return *slot;
  auto d = std::make_unique<Desktop>();
  d->server = std::make_unique<XvfbServer>();
  const std::string& display = d->server->display();
  if (manager) d->manager = std::make_unique<WindowManagerSession>(display, *manager);
  d->windows = x11::XWindowController::open({display, nullptr, 0});
  d->hub = InputEventHub::make(x11::XInputEventTap::make(EventKinds::all, display));
  d->keys = std::make_unique<XTestInput>(display);
  d->pointer = std::make_unique<RelativePointer>(display);
  d->screens = x11::ScreenReader::open(display)->current();
  d->observer = d->hub->subscription(EventKinds::flags);
  Desktop* raw = d.get();
  d->observer->start([raw](const InputEvent& event) {
    if (const auto* changed = event.as<InputEvent::ModifiersChanged>()) {
      raw->lastModifiers.store(changed->modifiers.rawValue);
    }
  });
  slot = std::move(d);
  return *slot;
}

// What a client asks of its size, read as any other client reads it.
xcb_size_hints_t hintsOf(xcb_connection_t* c, xcb_window_t window) {
  xcb_size_hints_t hints{};
  xcb_icccm_get_wm_normal_hints_reply(c, xcb_icccm_get_wm_normal_hints(c, window), &hints, nullptr);
  return hints;
}

bool fullScreen(xcb_connection_t* c, xcb_window_t window) {
  return testing::hasStates(c, window, {"_NET_WM_STATE_FULLSCREEN"});
}

class UnderEachManager : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    desktop = &desktopFor(GetParam());
    controller = std::make_shared<RecordingController>(desktop->windows);
    startEngine(Configuration::default_());
  }
  void TearDown() override {
    if (!engine) return;
    for (uint32_t keysym : {kHyperL, kAltL, kSuperL}) desktop->keys->release(desktop->keys->keycodeFor(keysym));
    desktop->keys->sync();
    engine->stop();
    engine->waitUntilIdle();
    engine.reset();
  }

  void startEngine(const Configuration& configuration) {
    if (engine) engine->stop();
    engine = WindowManagerEngine::make(configuration, desktop->hub->subscription(EventKinds::windowGestures),
                                       controller, desktop->screens);
    engine->setOnWindowKeptInPlace([this] { keptInPlaceTold += 1; });
    ASSERT_TRUE(engine->start());
  }

  const std::string& display() const { return desktop->server->display(); }
  xcb_connection_t* connection() const { return desktop->keys->connection(); }

  // Starts a client and waits until it is listed under this title.
  xcb_window_t launch(ChildProcess& process, const std::vector<std::string>& argv, const std::string& title) {
    process = ChildProcess::spawn(argv, {"DISPLAY=" + display()});
    xcb_window_t found = 0;
    testing::waitFor([&] {
      for (const auto& record : desktop->windows->listableWindows())
        if (record.title == title) found = record.id;
      return found != 0;
    });
    return found;
  }
  // A terminal at (x, y), 60 columns by 10 rows.
  xcb_window_t xterm(ChildProcess& process, const std::string& title, int x, int y) {
    return launch(process,
                  {"xterm", "-T", title, "-geometry", "60x10+" + std::to_string(x) + "+" + std::to_string(y)}, title);
  }
  // A Tk window at least 350 × 250 and at most 700 × 500, 400 × 300 at first.
  xcb_window_t limitedWindow(ChildProcess& process) {
    const std::string script = scratch.path() / "limits.tcl";
    std::ofstream(script) << "wm title . limits\n"
                             "wm minsize . 350 250\n"
                             "wm maxsize . 700 500\n"
                             "wm geometry . 400x300+120+140\n";
    return launch(process, {"wish", script}, "limits");
  }

  // A Tk window that keeps 4:3 (a picture's shape), 400 × 300 at first.
  xcb_window_t aspectWindow(ChildProcess& process) {
    const std::string script = scratch.path() / "aspect.tcl";
    std::ofstream(script) << "wm title . picture\n"
                             "wm aspect . 4 3 4 3\n"
                             "wm geometry . 400x300+120+140\n";
    return launch(process, {"wish", script}, "picture");
  }
  // A client that asks for any size hints at all (`hints` as the peer takes them), 300 × 200
  // at (200, 150) at first.
  xcb_window_t hintedWindow(ChildProcess& process, const std::string& title, std::vector<std::string> hints) {
    std::vector<std::string> argv{KESTROVA_BINARY_DIR "/tests/e2e/window_managers/peers/kestrova_size_hints_peer",
                                  title, "200", "150", "300", "200"};
    argv.insert(argv.end(), hints.begin(), hints.end());
    return launch(process, argv, title);
  }

  Rect outer(xcb_window_t w) { return rectOf(testing::outerFrameOf(connection(), w)); }
  Size client(xcb_window_t w) {
    const auto box = testing::clientFrameOf(connection(), w);
    return Size{static_cast<double>(box.width), static_cast<double>(box.height)};
  }

  void hold(std::initializer_list<uint32_t> keysyms) {
    XTestInput& in = *desktop->keys;
    for (uint32_t keysym : keysyms) in.press(in.keycodeFor(keysym));
    in.sync();
    Modifier expected;
    for (uint32_t keysym : keysyms) {
      if (keysym == kHyperL) expected.insert(Modifier::fn);
      if (keysym == kAltL) expected.insert(Modifier::option);
      if (keysym == kSuperL) expected.insert(Modifier::command);
    }
    ASSERT_TRUE(testing::waitFor([&] { return Modifier(desktop->lastModifiers.load()).kindsOnly() == expected; }));
  }
  void release(std::initializer_list<uint32_t> keysyms) {
    XTestInput& in = *desktop->keys;
    for (uint32_t keysym : keysyms) in.release(in.keycodeFor(keysym));
    in.sync();
    ASSERT_TRUE(testing::waitFor([&] { return Modifier(desktop->lastModifiers.load()).kindsOnly().isEmpty(); }));
    engine->waitUntilIdle();
  }
  // With the chord of `gestureKey` held from `at`, the pointer travels (dx, dy) in ten
  // relative steps; then the chord is let go.
  void gesture(uint32_t gestureKey, Point at, int dx, int dy) {
    RelativePointer& pointer = *desktop->pointer;
    pointer.travelTo(static_cast<int>(at.x), static_cast<int>(at.y));
    hold({kHyperL, gestureKey});
    for (int i = 0; i < 10; ++i) pointer.moveBy(dx / 10, dy / 10);
    pointer.sync();
    release({gestureKey, kHyperL});
  }
  // The chord held from `at` while the pointer travels to `to` (as far as the screen lets
  // it), then let go.
  void gestureTo(uint32_t gestureKey, Point at, Point to) {
    desktop->pointer->travelTo(static_cast<int>(at.x), static_cast<int>(at.y));
    hold({kHyperL, gestureKey});
    desktop->pointer->travelTo(static_cast<int>(to.x), static_cast<int>(to.y), 20);
    desktop->pointer->sync();
    release({gestureKey, kHyperL});
  }
  static Point middle(const Rect& r) { return Point{std::round(r.midX()), std::round(r.midY())}; }
  // Waits for the frame to settle on `expected` (the manager answers in its own time).
  bool becomes(xcb_window_t w, const Rect& expected) {
    return testing::waitFor([&] { return outer(w) == expected; }, std::chrono::seconds(3));
  }
  // The frame once the manager has stopped changing it (no change for 300 ms): some
  // managers draw a maximized window's frame in more than one step.
  Rect settled(xcb_window_t w) {
    Rect last = outer(w);
    auto since = std::chrono::steady_clock::now();
    testing::waitFor(
        [&] {
          const Rect now = outer(w);
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(300);
        },
        std::chrono::seconds(3));
    return last;
  }
  std::string text(const Rect& r) {
    return std::to_string(static_cast<int>(r.minX())) + "," + std::to_string(static_cast<int>(r.minY())) + " " +
           std::to_string(static_cast<int>(r.width())) + "x" + std::to_string(static_cast<int>(r.height()));
  }

  Desktop* desktop = nullptr;
  // The gestures the engine told were kept in place.
  std::atomic<int> keptInPlaceTold{0};
  std::shared_ptr<RecordingController> controller;
  std::shared_ptr<WindowManagerEngine> engine;
  testing::TempDir scratch;
};

INSTANTIATE_TEST_SUITE_P(Managers, UnderEachManager,
                         ::testing::Values(Manager{}, Manager{WindowManagerKind::openbox},
                                           Manager{WindowManagerKind::fluxbox}, Manager{WindowManagerKind::icewm},
                                           Manager{WindowManagerKind::xfwm4}),
                         [](const auto& info) { return nameOf(info.param); });

// The log's word when the manager kept a window in place through a gesture.
constexpr const char* kKeptTile = "a tiling manager keeps its tiles";

// Two drags of a terminal: each moves it by the pointer's travel and keeps its size.
TEST_P(UnderEachManager, AMoveChangesOnlyThePosition) {
  testing::ScopedLogCapture log;
  ChildProcess process;
  const xcb_window_t terminal = xterm(process, "moved", 100, 120);
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const Rect start = outer(terminal);
  const Size size = client(terminal);

  gesture(kAltL, middle(start), 100, 50);
  EXPECT_TRUE(becomes(terminal, start.offsetBy(100, 50))) << text(outer(terminal));
  gesture(kAltL, middle(outer(terminal)), 200, 30);
  EXPECT_TRUE(becomes(terminal, start.offsetBy(300, 80))) << text(outer(terminal));
  EXPECT_EQ(client(terminal), size);
  EXPECT_EQ(controller->failures(), std::vector<std::string>{});
  EXPECT_FALSE(log->contains(kKeptTile));
  EXPECT_EQ(keptInPlaceTold.load(), 0);
}

TEST_P(UnderEachManager, AFullScreenWindowIsLeftAsItIs) {
  if (!GetParam()) GTEST_SKIP() << "without a window manager no window is full-screen";
  ChildProcess process;
  const xcb_window_t terminal = launch(process, {"xterm", "-T", "full", "-fullscreen"}, "full");
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const Rect screen = desktop->screens.displays().at(0).frame;
  ASSERT_TRUE(testing::waitFor([&] { return fullScreen(connection(), terminal) && outer(terminal) == screen; }))
      << text(outer(terminal));
  const Rect start = outer(terminal);

  gesture(kAltL, middle(start), 100, 50);
  gesture(kSuperL, middle(start), -100, -50);
  EXPECT_EQ(outer(terminal), start) << text(outer(terminal));
  EXPECT_TRUE(fullScreen(connection(), terminal));
  EXPECT_EQ(controller->taken(), 0);
}

// A resize gives a window only sizes it takes: the Tk window's minimum and maximum, from
// either corner, and the terminal's whole character cells.
TEST_P(UnderEachManager, AResizeKeepsToTheSizesTheWindowTakes) {
  ChildProcess tk;
  const xcb_window_t limited = limitedWindow(tk);
  ASSERT_NE(limited, 0u) << "the Tk window did not appear";
  Rect start = outer(limited);
  const Size decorations{start.width() - client(limited).width, start.height() - client(limited).height};

  gesture(kSuperL, middle(start), -300, -300);
  EXPECT_TRUE(becomes(limited, Rect(start.origin, Size{350 + decorations.width, 250 + decorations.height})))
      << text(outer(limited));
  gesture(kSuperL, middle(outer(limited)), 600, 500);
  EXPECT_TRUE(becomes(limited, Rect(start.origin, Size{700 + decorations.width, 500 + decorations.height})))
      << text(outer(limited));

  // From the top-left corner the bottom-right corner stays, at the minimum too.
  Configuration fromNearest = Configuration::default_();
  fromNearest.resizeAnchor = Anchor::nearestCorner;
  startEngine(fromNearest);
  start = outer(limited);
  gesture(kSuperL, Point{start.minX() + 20, start.minY() + 20}, 600, 600);
  EXPECT_TRUE(becomes(limited, Rect(start.maxX() - 350 - decorations.width, start.maxY() - 250 - decorations.height,
                                    350 + decorations.width, 250 + decorations.height)))
      << text(outer(limited));

  ChildProcess process;
  const xcb_window_t terminal = xterm(process, "cells", 600, 100);
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const xcb_size_hints_t hints = hintsOf(connection(), terminal);
  ASSERT_TRUE(hints.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC);
  ASSERT_GT(hints.width_inc, 1);
  const Size cells = client(terminal);
  // 3 columns and 2 rows, and a little more than either.
  const int dx = 3 * hints.width_inc + hints.width_inc / 2, dy = 2 * hints.height_inc + hints.height_inc / 2;
  gesture(kSuperL, Point{outer(terminal).maxX() - 10, outer(terminal).maxY() - 10}, dx / 10 * 10, dy / 10 * 10);
  const Size grown{cells.width + 3 * hints.width_inc, cells.height + 2 * hints.height_inc};
  EXPECT_TRUE(testing::waitFor([&] { return client(terminal) == grown; }, std::chrono::seconds(3)))
      << client(terminal).width << "x" << client(terminal).height;
  EXPECT_EQ(controller->failures(), std::vector<std::string>{});
}

// A snap fits the window to the zone as far as it takes the zone's size: the terminal to
// the left half by whole cells, the Tk window maximized to its maximum. The verified
// write answers in time, and a drag right after moves the window again.
TEST_P(UnderEachManager, ASnapGivesOnlySizesTheWindowTakesAndTheNextDragStillMoves) {
  const Rect usable = desktop->screens.displays().at(0).usableFrame;
  ChildProcess process;
  const xcb_window_t terminal = xterm(process, "snapped", 300, 200);
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const xcb_size_hints_t hints = hintsOf(connection(), terminal);
  const Rect start = outer(terminal);
  gestureTo(kAltL, middle(start), Point{0, middle(start).y});
  const Rect left = frame(SnapZone::leftHalf, usable, start.size, 0, SideFraction::half);
  ASSERT_TRUE(testing::waitFor([&] { return outer(terminal).origin == left.origin; }, std::chrono::seconds(3)))
      << text(outer(terminal)) << " in " << text(left) << ", failed writes " << controller->failures().size();
  const Rect snapped = outer(terminal);
  EXPECT_LE(snapped.width(), left.width());
  EXPECT_GT(snapped.width(), left.width() - hints.width_inc);
  EXPECT_LE(snapped.height(), left.height());
  EXPECT_GT(snapped.height(), left.height() - hints.height_inc);
  EXPECT_EQ(static_cast<int>(client(terminal).width - hints.base_width) % hints.width_inc, 0);
  EXPECT_EQ(static_cast<int>(client(terminal).height - hints.base_height) % hints.height_inc, 0);

  // Sideways: icewm keeps a window as tall as the work area inside it.
  gesture(kAltL, middle(snapped), 100, 0);
  EXPECT_TRUE(becomes(terminal, snapped.offsetBy(100, 0))) << text(outer(terminal));

  process.terminate();
  ChildProcess tk;
  const xcb_window_t limited = limitedWindow(tk);
  ASSERT_NE(limited, 0u) << "the Tk window did not appear";
  gestureTo(kAltL, middle(outer(limited)), Point{usable.midX(), 0});
  EXPECT_TRUE(testing::waitFor([&] { return client(limited) == Size{700, 500}; }, std::chrono::seconds(3)))
      << client(limited).width << "x" << client(limited).height;
  EXPECT_EQ(outer(limited).origin, usable.origin) << text(outer(limited));
  EXPECT_EQ(controller->failures(), std::vector<std::string>{});
}

// The agent's snap of the frontmost window keeps to the sizes it takes as a snap by the
// chord does: the Tk window in the right half, at its maximum height, against the right
// edge.
TEST_P(UnderEachManager, TheAgentsSnapGivesOnlySizesTheWindowTakes) {
  const Rect usable = desktop->screens.displays().at(0).usableFrame;
  ChildProcess tk;
  const xcb_window_t limited = limitedWindow(tk);
  ASSERT_NE(limited, 0u) << "the Tk window did not appear";
  if (GetParam()) {
    // The user clicks into the window, which the manager then makes the active one.
    const Point inside = middle(outer(limited));
    desktop->pointer->travelTo(static_cast<int>(inside.x), static_cast<int>(inside.y));
    for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
      xcb_test_fake_input(connection(), type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    desktop->keys->sync();
    ASSERT_TRUE(testing::waitFor([&] { return testing::activeWindow(connection()) == limited; }));
  } else {
    // Without a window manager a click gives no focus: the window takes it itself.
    xcb_set_input_focus(connection(), XCB_INPUT_FOCUS_POINTER_ROOT, limited, XCB_CURRENT_TIME);
    desktop->keys->sync();
  }
  auto agent = x11::XActionExecutor::open({display(), nullptr, 0, SideFraction::half, nullptr});
  ASSERT_TRUE(agent);
  const ActionResult result = agent->execute(AgentAction{AgentAction::SnapWindow{SnapZone::rightHalf}});
  EXPECT_TRUE(result.executed) << result.note;
  EXPECT_TRUE(testing::waitFor([&] { return client(limited).height == 500; }, std::chrono::seconds(3)))
      << client(limited).width << "x" << client(limited).height;
  EXPECT_EQ(outer(limited).maxX(), usable.maxX()) << text(outer(limited));
  EXPECT_EQ(outer(limited).minY(), usable.minY()) << text(outer(limited));
}

// A window that keeps its aspect keeps it through a resize and a snap, also where the
// manager does not hold it to its aspect: the side the pointer changed more leads, and a
// snap gives it the largest part of the zone it fills in its shape.
TEST_P(UnderEachManager, AResizeAndASnapKeepTheWindowsAspect) {
  const Rect usable = desktop->screens.displays().at(0).usableFrame;
  ChildProcess tk;
  const xcb_window_t picture = aspectWindow(tk);
  ASSERT_NE(picture, 0u) << "the Tk window did not appear";
  // Within a point: the shape's one side is a whole number of points.
  const auto keepsShape = [&] {
    const Size s = client(picture);
    return std::abs(s.height - s.width * 3 / 4) <= 1;
  };
  const auto size = [&] {
    return std::to_string(static_cast<int>(client(picture).width)) + "x" +
           std::to_string(static_cast<int>(client(picture).height));
  };
  ASSERT_TRUE(testing::waitFor([&] { return client(picture) == Size{400, 300}; })) << size();

  // 20 wider and 40 lower: the height leads. (openbox, which holds a client to its aspect
  // itself, rounds the other way by a point.)
  Point corner{outer(picture).maxX() - 10, outer(picture).maxY() - 10};
  gesture(kSuperL, corner, 20, -40);
  EXPECT_TRUE(testing::waitFor([&] { return std::abs(client(picture).height - 260) <= 1 && keepsShape(); },
                               std::chrono::seconds(3)))
      << size();
  // 100 wider: the width leads.
  const double width = client(picture).width;
  corner = Point{outer(picture).maxX() - 10, outer(picture).maxY() - 10};
  gesture(kSuperL, corner, 100, 0);
  EXPECT_TRUE(
      testing::waitFor([&] { return client(picture).width == width + 100 && keepsShape(); }, std::chrono::seconds(3)))
      << size();

  // The left half is taller than the shape: the window fills its width from the top-left.
  const Rect start = outer(picture);
  gestureTo(kAltL, middle(start), Point{0, middle(start).y});
  const Rect left = frame(SnapZone::leftHalf, usable, start.size, 0, SideFraction::half);
  EXPECT_TRUE(testing::waitFor(
      [&] { return outer(picture).origin == left.origin && outer(picture).width() == left.width() && keepsShape(); },
      std::chrono::seconds(3)))
      << text(outer(picture)) << " in " << text(left);
  EXPECT_LE(outer(picture).height(), left.height());
  EXPECT_EQ(controller->failures(), std::vector<std::string>{});
}

// A maximized window takes no gesture, as a full-screen one does; a window maximized in
// one direction only moves in the other and stays maximized in its own.
TEST_P(UnderEachManager, AMaximizedWindowIsLeftAsItIsAndAHalfMaximizedOneMovesOnlyAcross) {
  if (!GetParam()) GTEST_SKIP() << "without a window manager no window is maximized";
  ChildProcess process;
  const xcb_window_t terminal = xterm(process, "maximized", 100, 120);
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const Rect usable = desktop->screens.displays().at(0).usableFrame;
  const std::vector<std::string> both{"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
  testing::changeState(connection(), terminal, true, both);
  ASSERT_TRUE(testing::waitFor([&] {
    return testing::hasStates(connection(), terminal, both) && outer(terminal).width() > usable.width() - 20;
  })) << text(outer(terminal));
  const Rect maximized = settled(terminal);

  gesture(kAltL, middle(maximized), 100, 50);
  gesture(kSuperL, middle(maximized), -100, -50);
  EXPECT_EQ(outer(terminal), maximized) << text(outer(terminal));
  EXPECT_TRUE(testing::hasStates(connection(), terminal, both));
  EXPECT_EQ(controller->taken(), 0);

  testing::changeState(connection(), terminal, false, {"_NET_WM_STATE_MAXIMIZED_HORZ"});
  ASSERT_TRUE(testing::waitFor([&] {
    return !testing::hasStates(connection(), terminal, {"_NET_WM_STATE_MAXIMIZED_HORZ"}) &&
           outer(terminal).width() < usable.width() - 100;
  })) << text(outer(terminal));
  const Rect tall = settled(terminal);
  gesture(kAltL, middle(tall), 100, 50);
  EXPECT_TRUE(becomes(terminal, tall.offsetBy(100, 0))) << text(outer(terminal)) << " from " << text(tall);
  // xfwm4 ends the state itself when a maximized window moves; the others keep it.
  EXPECT_EQ(testing::hasStates(connection(), terminal, {"_NET_WM_STATE_MAXIMIZED_VERT"}),
            GetParam() != WindowManagerKind::xfwm4);
  EXPECT_EQ(controller->failures(), std::vector<std::string>{});
}

// A client that asks for a minimum or a base size near 2^31 is snapped within the work
// area: every write is one the server takes. (A manager that holds a client to its hints
// has already made it some 65000 points wide, and places and sizes it as it sees fit.)
TEST_P(UnderEachManager, HintsLargerThanTheScreenAreCappedAtTheWorkArea) {
  const Rect usable = desktop->screens.displays().at(0).usableFrame;
  const struct {
    const char* title;
    std::vector<std::string> hints;
  } clients[] = {
      {"huge-minimum", {"min", "2147483000", "2147483000"}},
      {"huge-base", {"base", "2147483000", "2147483000", "inc", "7", "9"}},
  };
  for (const auto& c : clients) {
    SCOPED_TRACE(c.title);
    ChildProcess peer;
    const xcb_window_t window = hintedWindow(peer, c.title, c.hints);
    ASSERT_NE(window, 0u) << "the client did not appear";
    const Rect start = outer(window);
    const int written = controller->written();
    gestureTo(kAltL, Point{start.minX() + 50, start.minY() + 50}, Point{0, usable.midY()});
    if (!GetParam()) {
      EXPECT_EQ(outer(window), usable) << text(outer(window)) << " from " << text(start);
    }
    EXPECT_GT(controller->written(), written);
    EXPECT_EQ(controller->failures(), std::vector<std::string>{});
  }
}

// A tiling manager keeps its tiles: under i3 and herbstluftwm the move and the resize
// chord over a tiled terminal leave it as it is; each gesture is told so (the user sees
// it), and the log says why, once.
class UnderATilingManager : public UnderEachManager {};

INSTANTIATE_TEST_SUITE_P(TilingManagers, UnderATilingManager,
                         ::testing::Values(Manager{WindowManagerKind::i3}, Manager{WindowManagerKind::herbstluftwm}),
                         [](const auto& info) { return nameOf(info.param); });

TEST_P(UnderATilingManager, TheChordsOverATileSayOnceThatTheManagerKeepsIt) {
  testing::ScopedLogCapture log;
  ChildProcess process;
  const xcb_window_t terminal = xterm(process, "tiled", 100, 120);
  ASSERT_NE(terminal, 0u) << "xterm did not appear";
  const Rect tile = settled(terminal);
  gesture(kAltL, middle(tile), 100, 50);
  gesture(kSuperL, middle(tile), -100, -50);
  gesture(kAltL, middle(tile), -200, 0);
  EXPECT_EQ(settled(terminal), tile) << text(outer(terminal));
  EXPECT_EQ(keptInPlaceTold.load(), 3);
  const auto lines = log->messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(kKeptTile) != std::string::npos; }),
            1)
      << "the log says why once";
}

}  // namespace
}  // namespace kestrova
