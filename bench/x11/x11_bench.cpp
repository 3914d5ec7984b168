// Costs of the X11 layer on a private Xvfb: a verified frame write (write plus read-back)
// with and without a window manager, and the tap's CPU time and allocations per
// delivered event.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <xcb/xinput.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>

#include "allocation_counter.h"
#include "kit/config/configuration.h"
#include "kit/engine/window_manager_engine.h"
#include "kit/input/input_event_hub.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/xinput_event_tap.h"
#include "x_harness.h"

namespace {

using namespace kestrova;
using namespace kestrova::testing;

void verifiedWrite(benchmark::State& state, bool managed) {
  XvfbServer server;
  std::unique_ptr<OpenboxSession> openbox;
  if (managed) openbox = std::make_unique<OpenboxSession>(server.display());
  TestWindow window(server.display(), {.x = 100, .y = 100, .width = 400, .height = 300}, managed);
  auto controller = x11::XWindowController::open({server.display(), nullptr, 0});
  const auto outer = window.outerFrame();
  auto live = controller->windowUnderCursor({outer.x + outer.width / 2.0, outer.y + outer.height / 2.0});
  if (!live) {
    state.SkipWithError("no window under the pointer");
    return;
  }
  const Rect frames[2] = {Rect(100, 100, 400, 300), Rect(140, 120, 460, 330)};
  int i = 0;
  for (auto _ : state) {
    const auto outcome = live->commit({frames[i++ & 1], WindowWritePlan::verifiedFullFrame});
    if (outcome != WindowCommitOutcome::applied()) {
      state.SkipWithError(outcome.description().c_str());
      return;
    }
  }
}
void BM_VerifiedFrameWrite_NoWindowManager(benchmark::State& state) { verifiedWrite(state, false); }
void BM_VerifiedFrameWrite_Openbox(benchmark::State& state) { verifiedWrite(state, true); }
BENCHMARK(BM_VerifiedFrameWrite_NoWindowManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifiedFrameWrite_Openbox)->Unit(benchmark::kMicrosecond);

// The cost of reading input, per event a reader thread receives: its CPU time (the
// kernel's count for that thread, so reading X, matching and delivering are all in it)
// and the C++ allocations it makes.
std::uint64_t threadCPUNanoseconds(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t nanoseconds = 0;
  stat >> nanoseconds;
  return nanoseconds;
}

// The thread's CPU time in user space: the tap's own work, without the kernel's reading
// of the socket. The kernel keeps it in clock ticks, split from the exact total by
// sampling, so it is a fair average over a run of a second or more.
std::uint64_t threadUserNanoseconds(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: fields are counted after its closing one.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  std::uint64_t ticks = 0;
  fields >> ticks;
  return ticks * (1'000'000'000ULL / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

// How often the thread went to sleep and was woken: its voluntary context switches.
std::uint64_t threadWakes(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  }
  return 0;
}

// Counts what a reader thread receives, noting which thread that is, and wakes the
// benchmark at a round's last event only, so its own cost per event stays small.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable seen;
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> awaited{SIZE_MAX};
  std::atomic<pid_t> thread{0};

  void arrived() {
    if (!thread.load(std::memory_order_relaxed))
      thread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    if (count.fetch_add(1) + 1 >= awaited.load()) {
      std::lock_guard lock(mutex);
      seen.notify_all();
    }
  }
  bool waitFor(std::size_t target) {
    awaited.store(target);
    std::unique_lock lock(mutex);
    const bool arrived = seen.wait_for(lock, std::chrono::seconds(10), [&] { return count >= target; });
    awaited.store(SIZE_MAX);
    return arrived;
  }
};

// Rounds of 100 key taps (or 100 pointer steps and a key tap, which shows the last step
// arrived) through XTest from another connection; the reader thread's CPU time, user time,
// sleeps and allocations per event it received, as counters named after `who`.
// `perRound` is the fewest events a round brings the reader.
void driveRounds(benchmark::State& state, XTestInput& input, Arrivals& arrivals, bool motion, std::size_t perRound,
                 const std::function<std::uint64_t()>& allocationCount, const std::string& who) {
  const uint8_t key = input.keycodeFor('v');
  constexpr int kBatch = 100;
  int x = 0;
  std::uint64_t cpu = 0, user = 0, allocations = 0, received = 0, wakes = 0;
  // One round warms up: the first events grow the reader's buffers.
  for (int round = -1; round < 0 || state.KeepRunningBatch(1); ++round) {
    const std::size_t countBefore = arrivals.count.load();
    const pid_t tid = arrivals.thread.load();
    const std::uint64_t cpuBefore = tid ? threadCPUNanoseconds(tid) : 0;
    const std::uint64_t userBefore = tid ? threadUserNanoseconds(tid) : 0;
    const std::uint64_t wakesBefore = tid ? threadWakes(tid) : 0;
    const std::uint64_t allocationsBefore = allocationCount();
    for (int i = 0; i < kBatch; ++i) {
      if (motion) {
        input.movePointer(10 + (x++ % 500), 10);
      } else {
        input.tap(key);
      }
    }
    if (motion) {
      input.sync();
      input.tap(key);
    }
    if (!arrivals.waitFor(countBefore + perRound)) {
      state.SkipWithError("events did not arrive");
      return;
    }
    if (round >= 0 && tid) {
      cpu += threadCPUNanoseconds(tid) - cpuBefore;
      user += threadUserNanoseconds(tid) - userBefore;
      wakes += threadWakes(tid) - wakesBefore;
      allocations += allocationCount() - allocationsBefore;
      received += arrivals.count - countBefore;
    }
  }
  const double events = static_cast<double>(std::max<std::uint64_t>(received, 1));
  state.counters[who + "_cpu_ns/event"] = static_cast<double>(cpu) / events;
  state.counters[who + "_user_ns/event"] = static_cast<double>(user) / events;
  state.counters[who + "_allocs/event"] = static_cast<double>(allocations) / events;
  state.counters[who + "_wakes/event"] = static_cast<double>(wakes) / events;
  state.counters["events/round"] = events / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// The tap feeds the program's handler, the input hub, with the window manager engine
// subscribed as in the program, plus a probe subscription that counts.
void tapCost(benchmark::State& state, bool motion) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = x11::XInputEventTap::make(EventKinds::all, server.display());
  auto hub = InputEventHub::make(tap);
  auto controller = x11::XWindowController::open({server.display(), nullptr, 0});
  auto engine = WindowManagerEngine::make(Configuration::default_(), hub->subscription(EventKinds::all), controller,
                                          x11::ScreenReader::open(server.display())->current());
  Arrivals arrivals;
  std::atomic<std::uint64_t> tapAllocations{0};
  auto probe = hub->subscription(EventKinds::all);
  if (!engine->start() || !probe->start([&](const InputEvent&) {
        tapAllocations.store(bench::allocationCount(), std::memory_order_relaxed);
        arrivals.arrived();
      })) {
    state.SkipWithError("tap did not start");
    return;
  }
  // Consecutive motions become at least one move.
  driveRounds(state, input, arrivals, motion, motion ? 3 : 200, [&] { return tapAllocations.load(); }, "tap");
  engine->stop();
  probe->stop();
}
void BM_TapKeyEvents(benchmark::State& state) { tapCost(state, false); }
void BM_TapPointerMotions(benchmark::State& state) { tapCost(state, true); }
BENCHMARK(BM_TapKeyEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TapPointerMotions)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The least any X client pays for the same events: a thread that selects the same raw
// events on the root and only reads and frees them. The tap's cost above this is its own.
void bareReaderCost(benchmark::State& state, bool motion) {
  XvfbServer server;
  XTestInput input(server.display());
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
             XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_input_xi_select_events(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 1, &mask.head);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  Arrivals arrivals;
  std::atomic<std::uint64_t> readerAllocations{0};
  std::thread reader([&] {
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      std::free(e);
      readerAllocations.store(bench::allocationCount(), std::memory_order_relaxed);
      arrivals.arrived();
    }
  });
  driveRounds(state, input, arrivals, motion, motion ? 102 : 200, [&] { return readerAllocations.load(); }, "bare");
  // Ends the reader's wait: the connection reads end of file.
  ::shutdown(xcb_get_file_descriptor(c), SHUT_RDWR);
  reader.join();
  xcb_disconnect(c);
}
void BM_BareReaderKeyEvents(benchmark::State& state) { bareReaderCost(state, false); }
void BM_BareReaderPointerMotions(benchmark::State& state) { bareReaderCost(state, true); }
BENCHMARK(BM_BareReaderKeyEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareReaderPointerMotions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
