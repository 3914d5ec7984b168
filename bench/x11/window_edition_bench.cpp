// The window edition on a private Xvfb with openbox, driven as a person drives it with
// XTest relative motion:
//  - BM_PointerMotionWithoutChord: 5,000 motions at 500 Hz with no key held, and what they
//    cost the program: the wake-ups (context switches) and the CPU time summed over all
//    its threads, in total and per motion (goal: under 100 wake-ups and 50 ms).
//  - BM_MotionToFrame/kestrova: a move-chord drag with a motion every 30 ms, the time from
//    sending a motion to the window's frame standing at its new place, as another client
//    sees it; the drag then snaps the window to the left half. BM_MotionToFrame/openbox is
//    the same drag made by openbox itself (Alt and the left button), the yardstick.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "platform/x11/connection.h"
#include "x_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHyperL = 0xffed, kAltL = 0xffe9;

// Per thread of a process: its name, context switches and nanoseconds on a CPU so far.
struct ThreadReading {
  std::string name;
  long switches = 0;
  std::uint64_t cpuNanoseconds = 0;
};
std::map<std::string, ThreadReading> readThreads(pid_t pid) {
  std::map<std::string, ThreadReading> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ThreadReading reading;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) reading.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) reading.switches += std::stol(line.substr(line.find(':') + 1));
    }
    std::ifstream(task.path() / "schedstat") >> reading.cpuNanoseconds;
    out[task.path().filename().string()] = reading;
  }
  return out;
}

// What the threads did between two readings (a thread new in `after` counts whole).
struct Spent {
  long switches = 0;
  std::uint64_t cpuNanoseconds = 0;
  std::string byThread;  // "name: switches" of each thread that woke
};
Spent spentBetween(const std::map<std::string, ThreadReading>& before, const std::map<std::string, ThreadReading>& after) {
  Spent spent;
  for (const auto& [id, thread] : after) {
    const auto earlier = before.find(id);
    const long switches = thread.switches - (earlier == before.end() ? 0 : earlier->second.switches);
    spent.switches += switches;
    spent.cpuNanoseconds += thread.cpuNanoseconds - (earlier == before.end() ? 0 : earlier->second.cpuNanoseconds);
    if (switches > 0) spent.byThread += (spent.byThread.empty() ? "" : " ") + thread.name + ":" + std::to_string(switches);
  }
  return spent;
}

// The window edition on the display, started with its default configuration; nothing
// when it did not come up with its engine running. $KESTROVA_BENCH_WINDOW_PROGRAM names
// another build's executable to measure instead, for a comparison.
struct RunningProgram {
  DesktopHome home;
  std::unique_ptr<ProgramProcess> process;
};
std::unique_ptr<RunningProgram> startWindowEdition(const std::string& display) {
  const char* other = std::getenv("KESTROVA_BENCH_WINDOW_PROGRAM");
  auto program = std::make_unique<RunningProgram>();
  program->process = std::make_unique<ProgramProcess>(other && *other ? other : KESTROVA_WINDOW_PROGRAM,
                                                      std::vector<std::string>{},
                                                      program->home.environment(display),
                                                      program->home.dir.path().string());
  const bool running = waitFor(
      [&] {
        const auto state = controlJson(program->home.control(), "state");
        return state && state->at("engine") == true;
      },
      std::chrono::seconds(30));
  return running ? std::move(program) : nullptr;
}

void BM_PointerMotionWithoutChord(benchmark::State& state) {
  constexpr int kMotions = 5000;
  constexpr auto kSpacing = std::chrono::microseconds(2000);  // 500 Hz
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  // A desktop with a tray, as the program expects: without one it shows a notice, and a
  // pointer moving over a window of the program is of course read by it.
  ChildProcess tray = startTray(server.display());
  WindowTree tree(server.display());
  if (!waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) {
    state.SkipWithError("the tray did not start");
    return;
  }
  auto program = startWindowEdition(server.display());
  if (!program) {
    state.SkipWithError("the window edition did not start");
    return;
  }
  const pid_t pid = program->process->pid();
  // The start's own work ends first: one whole second in which no thread wakes.
  auto settled = readThreads(pid);
  const bool quiet = waitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto next = readThreads(pid);
        return spentBetween(std::exchange(settled, next), settled).switches == 0;
      },
      std::chrono::seconds(60));
  if (!quiet) {
    state.SkipWithError("the program never settled");
    return;
  }
  RelativePointer pointer(server.display());
  pointer.travelTo(400, 400);
  pointer.sync();
  for (auto _ : state) {
    const auto before = readThreads(pid);
    const auto start = Clock::now();
    for (int i = 0; i < kMotions; ++i) {
      std::this_thread::sleep_until(start + i * kSpacing);
      // Back and forth along a line of 200 px, two at a time, as a slow hand moves.
      pointer.moveBy((i / 100) % 2 ? -2 : 2, 0);
    }
    pointer.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what the last motions still cause
    const Spent spent = spentBetween(before, readThreads(pid));
    state.counters["wakeups"] = static_cast<double>(spent.switches);
    state.counters["cpu_ms"] = static_cast<double>(spent.cpuNanoseconds) / 1e6;
    state.counters["wakeups/motion"] = static_cast<double>(spent.switches) / kMotions;
    state.counters["cpu_us/motion"] = static_cast<double>(spent.cpuNanoseconds) / 1e3 / kMotions;
    state.SetLabel(spent.byThread.empty() ? "no thread woke" : spent.byThread);
  }
}
BENCHMARK(BM_PointerMotionWithoutChord)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Watches a top-level window's frame (the window manager's parent of the client) from a
// connection of its own.
class FrameWatch {
 public:
  FrameWatch(const std::string& display, xcb_window_t client) : connection_(x11::Connection::open(display)) {
    xcb_connection_t* c = connection_->raw();
    frame_ = client;
    for (;;) {
      auto tree = connection_->wait<xcb_query_tree_reply_t>(xcb_query_tree(c, frame_).sequence, std::chrono::seconds(2));
      if (!tree.ok() || tree->parent == tree->root) break;
      frame_ = tree->parent;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, frame_, XCB_CW_EVENT_MASK, &mask);
    connection_->sync(std::chrono::seconds(2));
    x_ = origin().first;
  }
  std::pair<int, int> origin() {
    auto geometry = connection_->wait<xcb_get_geometry_reply_t>(
        xcb_get_geometry(connection_->raw(), frame_).sequence, std::chrono::seconds(2));
    return geometry.ok() ? std::pair<int, int>{geometry->x, geometry->y} : std::pair<int, int>{0, 0};
  }
  // Events that came before now are old news.
  void forget() {
    while (auto e = connection_->pollEvent()) noteMove(e.get());
  }
  // When the frame next stands somewhere else, waiting until `until` at most.
  std::optional<Clock::time_point> nextMove(Clock::time_point until) {
    while (auto e = connection_->nextEvent(until)) {
      if (noteMove(e.get())) return Clock::now();
    }
    return std::nullopt;
  }

 private:
  bool noteMove(const xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return false;
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
    if (configure->window != frame_ || configure->x == x_) return false;
    x_ = configure->x;
    return true;
  }

  std::unique_ptr<x11::Connection> connection_;
  xcb_window_t frame_ = 0;
  int x_ = 0;
};

void fakeButton(XTestInput& input, bool press) {
  xcb_test_fake_input(input.connection(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
  input.sync();
}

void BM_MotionToFrame(benchmark::State& state) {
  const bool byOpenbox = state.range(0) == 1;
  constexpr int kMotions = 100;
  constexpr auto kSpacing = std::chrono::milliseconds(30);
  constexpr int kScreenWidth = 1280, kScreenHeight = 800;
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  std::unique_ptr<RunningProgram> program;
  if (!byOpenbox && !(program = startWindowEdition(server.display()))) {
    state.SkipWithError("the window edition did not start");
    return;
  }
  TestWindow window(server.display(), {.x = 300, .y = 200, .width = 400, .height = 300, .pid = 4242}, true);
  XTestInput input(server.display());
  RelativePointer pointer(server.display());
  FrameWatch watch(server.display(), window.id());
  const auto frame = window.outerFrame();
  pointer.travelTo(frame.x + frame.width / 2, frame.y + frame.height / 2);
  pointer.sync();
  if (byOpenbox) {
    input.press(input.keycodeFor(kAltL));
    fakeButton(input, true);
  } else {
    input.press(input.keycodeFor(kHyperL));
    input.press(input.keycodeFor(kAltL));
    input.sync();
  }
  // Past the drag's threshold before the timing starts: the first moves only start it.
  for (int i = 0; i < 20; ++i) {
    pointer.moveBy(2, 0);
    pointer.sync();
    std::this_thread::sleep_for(kSpacing);
  }

  std::vector<double> milliseconds;
  int missed = 0;
  for (auto _ : state) {
    milliseconds.clear();
    missed = 0;
    auto next = Clock::now();
    for (int i = 0; i < kMotions; ++i) {
      std::this_thread::sleep_until(next += kSpacing);
      watch.forget();
      const auto sent = Clock::now();
      pointer.moveBy(i % 2 ? -2 : 2, 0);
      if (auto moved = watch.nextMove(sent + kSpacing - std::chrono::milliseconds(2)))
        milliseconds.push_back(std::chrono::duration<double, std::milli>(*moved - sent).count());
      else
        ++missed;
    }
  }

  bool snapped = true;
  if (byOpenbox) {
    fakeButton(input, false);
    input.release(input.keycodeFor(kAltL));
  } else {
    // The drag ends at the left edge: the window takes the left half.
    pointer.travelTo(0, kScreenHeight / 2, 4);
    pointer.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    input.release(input.keycodeFor(kAltL));
    input.release(input.keycodeFor(kHyperL));
    input.sync();
    snapped = waitFor([&] {
      const auto now = window.outerFrame();
      return now.x == 0 && std::abs(now.width - kScreenWidth / 2) <= 2;
    });
  }
  input.sync();
  if (milliseconds.empty()) {
    state.SkipWithError("the window never followed the pointer");
    return;
  }
  if (!snapped) {
    state.SkipWithError("the drag to the left edge did not snap the window to the left half");
    return;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["motion_to_frame_ms"] =
      std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) / static_cast<double>(milliseconds.size());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
  state.counters["missed"] = missed;
}
BENCHMARK(BM_MotionToFrame)
    ->ArgName("openbox")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestrova
