// The XInput2 tap against a real X server: key presses through XTest arrive as the
// program's events, and the tap's thread ends cleanly however delivery ends.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "kit/input/input_event_hub.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/xinput_event_tap.h"
#include "tap_recorder.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::XTestInput;
using testing::XvfbServer;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9, kEscape = 0xff1b, kShiftR = 0xffe2, kLetterV = 'v';

using Recorder = TapRecorder;

Point pointerAt(testing::RelativePointer& pointer) {
  const auto [x, y] = pointer.position();
  return Point{static_cast<double>(x), static_cast<double>(y)};
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

std::size_t countNamed(const std::string& name) {
  std::size_t n = 0;
  for (const auto& t : threadNames()) n += t == name;
  return n;
}

// How often the thread of that name (the one there is) went to sleep and was woken.
long wakesOfThreadNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    std::ifstream status(entry.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// A joined thread may stay listed in /proc for a moment after the join returns.
bool noTapThreadLeft() {
  return testing::waitFor([] { return countNamed(XInputEventTap::threadName()) == 0; });
}

// A server's default map has Hyper only where no key types it; once a key is made Hyper
// (as `make run` does for Caps Lock), the map says so.
TEST(KeyboardMapOnX11, AKeyThatTypesHyperIsToldFromTheDefaultMap) {
  XvfbServer server;
  const auto read = [&] {
    auto connection = Connection::open(server.display());
    EXPECT_TRUE(connection);
    return connection ? KeyboardMap::read(*connection) : std::nullopt;
  };
  const auto before = read();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->typesHyper());
  auto setup = testing::ChildProcess::spawn({"setxkbmap", "-option", "caps:hyper"}, {"DISPLAY=" + server.display()});
  ASSERT_EQ(setup.wait(std::chrono::seconds(30)), 0);
  const auto after = read();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->typesHyper());
}

TEST(XInputEventTapTest, RawKeysAndMotionArriveAsTheProgramsEvents) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));
  EXPECT_EQ(countNamed(XInputEventTap::threadName()), 1u);
  EXPECT_LE(XInputEventTap::threadName().size(), 15u);

  const uint8_t hyper = input.keycodeFor(kHyperL);
  EXPECT_EQ(hyper, 207) << "Xvfb's default map has Hyper_L at the second level of 207";
  const uint8_t alt = input.keycodeFor(kAltL);
  // With no modifier held the tap reads no motion; from the first modifier on it does
  // (the tap asks for motion before it delivers the change).
  input.warpPointer(321, 123);
  input.press(hyper);
  input.press(alt);
  ASSERT_EQ(recorder.waitFor(2).size(), 2u);
  input.warpPointer(330, 123);
  input.tap(input.keycodeFor(kEscape));
  input.tap(input.keycodeFor(kLetterV));
  input.release(alt);
  input.release(hyper);
  input.press(input.keycodeFor(kShiftR));
  input.release(input.keycodeFor(kShiftR));

  const Point at{321, 123}, moved{330, 123};
  const Modifier fn = Modifier::fn;
  const Modifier fnOption = Modifier::fn | Modifier::option | Modifier::leftOption;
  const Modifier rightShift = Modifier::shift | Modifier::rightShift;
  const std::vector<InputEvent> expected = {
      InputEvent::modifiersChanged(fn, at),
      InputEvent::modifiersChanged(fnOption, at),
      InputEvent::mouseMoved(moved),
      InputEvent::keyDown(KeyCode::escape, fnOption),
      InputEvent::keyUp(KeyCode::escape, fnOption),
      InputEvent::keyDown(KeyCode(9), fnOption),
      InputEvent::keyUp(KeyCode(9), fnOption),
      InputEvent::modifiersChanged(fn, moved),
      InputEvent::modifiersChanged(Modifier{}, moved),
      InputEvent::modifiersChanged(rightShift, moved),
      InputEvent::modifiersChanged(Modifier{}, moved),
  };
  EXPECT_EQ(recorder.waitFor(expected.size()), expected);
  EXPECT_EQ(tap->diagnosticsSummary(),
            "modifierEvents=6 states=[\"fn\", \"L⌥fn\", \"fn\", \"none\", \"R⇧\", \"none\"] mouseEvents=1 interruptions=0");

  // A second start keeps the thread and only swaps the handler.
  Recorder second;
  {
    testing::ScopedLogCapture logs;
    ASSERT_TRUE(tap->start(second.handler()));
    EXPECT_TRUE(logs->contains("event tap already installed; updated handler"));
  }
  EXPECT_EQ(countNamed(XInputEventTap::threadName()), 1u);
  input.tap(input.keycodeFor(kEscape));
  EXPECT_EQ(second.waitFor(2), (std::vector<InputEvent>{InputEvent::keyDown(KeyCode::escape, Modifier{}),
                                                        InputEvent::keyUp(KeyCode::escape, Modifier{})}));
  EXPECT_EQ(recorder.take().size(), expected.size());

  tap->stop();
  EXPECT_TRUE(noTapThreadLeft());
}

// The tap does not wait on the server for each motion: a run of motions is delivered as
// moves that only go forward along the path, and the last one is where the pointer ended,
// both when a key follows (the move comes first) and when nothing does.
TEST(XInputEventTapTest, AMouseRunArrivesAsMovesAlongThePathEndingWhereThePointerIs) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));
  const auto isEscapeDown = [](const InputEvent& e) { return e.kind() == InputEvent::Kind::keyDown; };
  const auto isMoveTo = [](Point p) {
    return [p](const InputEvent& e) { return e == InputEvent::mouseMoved(p); };
  };
  const auto movesGoForward = [](const std::vector<InputEvent>& events) {
    double x = -1;
    for (const auto& e : events) {
      const auto* moved = e.as<InputEvent::MouseMoved>();
      if (!moved) continue;
      if (moved->point.x < x) return false;
      x = moved->point.x;
    }
    return true;
  };

  // Pointer motion is read while a modifier is held.
  input.press(input.keycodeFor(kAltL));
  ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  input.warpPointer(10, 40);
  ASSERT_FALSE(recorder.until(isMoveTo({10, 40})).empty());

  input.movePointer(410, 40);
  input.tap(input.keycodeFor(kEscape));
  const auto beforeKey = recorder.until(isEscapeDown);
  ASSERT_GE(beforeKey.size(), 2u);
  EXPECT_EQ(beforeKey[beforeKey.size() - 2], InputEvent::mouseMoved({410, 40}));
  EXPECT_TRUE(movesGoForward(beforeKey));

  input.movePointer(600, 40);
  const auto alone = recorder.until(isMoveTo({600, 40}));
  EXPECT_FALSE(alone.empty()) << "the last move of a run with nothing after it was not delivered";
  EXPECT_TRUE(movesGoForward(alone));
  input.release(input.keycodeFor(kAltL));
  tap->stop();
}

// Moving the mouse with no modifier held sends the tap nothing (it would wake the tap's
// thread once or twice per motion); holding one brings the motion, letting go ends it.
TEST(XInputEventTapTest, PointerMotionReachesTheTapOnlyWhileAModifierIsHeld) {
  XvfbServer server;
  XTestInput input(server.display());
  testing::RelativePointer pointer(server.display());
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));
  const uint8_t escape = input.keycodeFor(kEscape), alt = input.keycodeFor(kAltL);
  const auto isEscapeUp = [](const InputEvent& e) { return e.kind() == InputEvent::Kind::keyUp; };
  const auto moves = [](const std::vector<InputEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const InputEvent& e) { return e.kind() == InputEvent::Kind::mouseMoved; });
  };
  // A run of steps, each handled by the server before the next (so a reader would wake
  // for each), then a key: once the key is delivered the run has been read too.
  const auto runThenKey = [&] {
    for (int i = 0; i < 100; ++i) {
      pointer.moveBy(i % 2 ? -2 : 2, 1);
      pointer.sync();
    }
    input.tap(escape);
    return recorder.until(isEscapeUp);
  };

  const long before = wakesOfThreadNamed(XInputEventTap::threadName());
  const auto idle = runThenKey();
  EXPECT_EQ(idle, (std::vector<InputEvent>{InputEvent::keyDown(KeyCode::escape, Modifier{}),
                                           InputEvent::keyUp(KeyCode::escape, Modifier{})}));
  // The key's wakes, and a few for the recorder's lock: far from one or two per motion.
  EXPECT_LE(wakesOfThreadNamed(XInputEventTap::threadName()) - before, 20) << "the tap's thread woke for motion";

  input.press(alt);
  ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  recorder.take();
  EXPECT_GE(moves(runThenKey()), 1) << "no move while a modifier is held";

  input.release(alt);
  ASSERT_EQ(recorder.waitFor(1), std::vector<InputEvent>{InputEvent::modifiersChanged(Modifier{}, pointerAt(pointer))});
  recorder.take();
  EXPECT_EQ(moves(runThenKey()), 0) << "moves after every modifier was let go";
  tap->stop();
}

// A chord held while the tap starts counts as held: the motion is read, and letting the
// keys go reports each change down to nothing held, so no modifier stays held.
TEST(XInputEventTapTest, ModifiersHeldBeforeTheStartCountAndLetGoCleanly) {
  XvfbServer server;
  XTestInput input(server.display());
  testing::RelativePointer pointer(server.display());
  const uint8_t hyper = input.keycodeFor(kHyperL), alt = input.keycodeFor(kAltL), escape = input.keycodeFor(kEscape);
  input.press(hyper);
  input.press(alt);
  input.sync();
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));

  pointer.moveBy(2, 0);
  pointer.sync();
  const Point at = pointerAt(pointer);
  EXPECT_EQ(recorder.waitFor(1), std::vector<InputEvent>{InputEvent::mouseMoved(at)});
  input.release(alt);
  input.release(hyper);
  input.tap(escape);
  EXPECT_EQ(recorder.waitFor(5),
            (std::vector<InputEvent>{InputEvent::mouseMoved(at), InputEvent::modifiersChanged(Modifier::fn, at),
                                     InputEvent::modifiersChanged(Modifier{}, at),
                                     InputEvent::keyDown(KeyCode::escape, Modifier{}),
                                     InputEvent::keyUp(KeyCode::escape, Modifier{})}));
  tap->stop();
}

TEST(XInputEventTapTest, KilledServerInterruptsOnceAndLeavesNoThread) {
  // On a held number, so no other server takes it once this one is gone.
  testing::UnservedDisplay spot;
  const auto server = spot.serve();
  auto tap = XInputEventTap::make(EventKinds::windowGestures, server->display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));
  server->kill();
  EXPECT_EQ(recorder.waitFor(1), std::vector<InputEvent>{InputEvent::inputInterrupted()});
  EXPECT_TRUE(testing::waitFor([&] { return !tap->isRunning(); }));
  EXPECT_TRUE(noTapThreadLeft());
  tap->stop();
  EXPECT_EQ(recorder.take().size(), 1u);
  // With the server gone a new start fails cleanly.
  testing::ScopedLogCapture logs;
  EXPECT_FALSE(tap->start(recorder.handler()));
  EXPECT_TRUE(logs->contains("XInput2 event tap could not be created"));
}

TEST(XInputEventTapTest, DeviceHierarchyChangeInterruptsResetsHeldKeysAndKeepsRunning) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  Recorder recorder;
  ASSERT_TRUE(tap->start(recorder.handler()));
  const uint8_t hyper = input.keycodeFor(kHyperL);
  input.press(hyper);
  ASSERT_EQ(recorder.waitFor(1).size(), 1u);

  // Adding a master device changes the hierarchy.
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  struct {
    xcb_input_add_master_t head;
    char name[4];
  } add{{XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER, 3, 4, 1, 1}, {'t', 'e', 's', 't'}};
  xcb_input_xi_change_hierarchy(c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(&add));
  xcb_flush(c);

  auto events = recorder.waitFor(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], InputEvent::inputInterrupted());
  recorder.take();
  // Hyper is forgotten: pressing Alt now holds option alone.
  input.press(input.keycodeFor(kAltL));
  events = recorder.waitFor(1);
  ASSERT_FALSE(events.empty());
  const auto* changed = events.back().as<InputEvent::ModifiersChanged>();
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->modifiers, Modifier::option | Modifier::leftOption);
  xcb_disconnect(c);
  tap->stop();
}

TEST(XInputEventTapTest, HandlerMayStopTheTapAndDroppingTheLastReferenceEndsTheThread) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = XInputEventTap::make(EventKinds::all, server.display());
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  std::weak_ptr<XInputEventTap> weak = tap;
  ASSERT_TRUE(tap->start([&](const InputEvent&) {
    if (auto strong = weak.lock()) strong->stop();  // on the tap thread: must not join itself
    std::lock_guard lock(mutex);
    ++calls;
    done.notify_all();
  }));
  input.tap(input.keycodeFor(kEscape));
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; });
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(testing::waitFor([&] { return countNamed(XInputEventTap::threadName()) == 0; }));

  // A running tap whose last owner lets go stops its thread.
  auto second = XInputEventTap::make(EventKinds::all, server.display());
  ASSERT_TRUE(second->start([](const InputEvent&) {}));
  EXPECT_EQ(countNamed(XInputEventTap::threadName()), 1u);
  second.reset();
  EXPECT_TRUE(noTapThreadLeft());
}

TEST(XInputEventTapTest, OneTapServesTheHubsSubscribersAndEndsWithTheLast) {
  XvfbServer server;
  XTestInput input(server.display());
  auto hub = InputEventHub::make(XInputEventTap::make(EventKinds::all, server.display()));
  Recorder gestures, clicks;
  auto gestureSubscription = hub->subscription(EventKinds::windowGestures);
  auto clickSubscription = hub->subscription(EventKinds::clicks);
  ASSERT_TRUE(gestureSubscription->start(gestures.handler()));
  ASSERT_TRUE(clickSubscription->start(clicks.handler()));
  EXPECT_EQ(countNamed(XInputEventTap::threadName()), 1u);

  input.warpPointer(50, 60);
  input.tap(input.keycodeFor(kEscape));
  xcb_test_fake_input(input.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(input.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  input.sync();
  EXPECT_EQ(gestures.waitFor(2), (std::vector<InputEvent>{InputEvent::keyDown(KeyCode::escape, Modifier{}),
                                                          InputEvent::keyUp(KeyCode::escape, Modifier{})}));
  EXPECT_EQ(clicks.waitFor(1), std::vector<InputEvent>{InputEvent::mouseDown({50, 60})});

  gestureSubscription->stop();
  EXPECT_EQ(countNamed(XInputEventTap::threadName()), 1u);
  clickSubscription->stop();
  EXPECT_TRUE(noTapThreadLeft());
}

}  // namespace
}  // namespace kestrova::x11
