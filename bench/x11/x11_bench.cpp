// Costs of the X11 layer on a private Xvfb: a verified frame write (write plus read-back)
// with and without a window manager, and the tap's CPU time and allocations per
// delivered event.
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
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

// The tap thread's own cost per delivered event: its CPU time (from the kernel's count
// for that thread, so reading X, matching and delivering are all in it) and the C++
// allocations it makes. The tap feeds the program's handler, the input hub, with the
// window manager engine subscribed as in the program, plus a probe subscription that
// counts events and reads the tap thread's allocation count. Events come through XTest
// in batches from another connection.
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

void tapCost(benchmark::State& state, bool motion) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = x11::XInputEventTap::make(EventKinds::all, server.display());
  auto hub = InputEventHub::make(tap);
  auto controller = x11::XWindowController::open({server.display(), nullptr, 0});
  auto engine = WindowManagerEngine::make(Configuration::default_(), hub->subscription(EventKinds::all), controller,
                                          x11::ScreenReader::open(server.display())->current());
  // The probe counts without a lock and wakes the benchmark only at the batch's last
  // event, so its own cost per event stays small beside the tap's.
  std::mutex mutex;
  std::condition_variable seen;
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> awaited{SIZE_MAX};
  std::atomic<pid_t> tapThread{0};
  std::atomic<std::uint64_t> tapAllocations{0};
  auto probe = hub->subscription(EventKinds::all);
  if (!engine->start() || !probe->start([&](const InputEvent&) {
        if (!tapThread.load(std::memory_order_relaxed))
          tapThread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
        tapAllocations.store(bench::allocationCount(), std::memory_order_relaxed);
        if (count.fetch_add(1) + 1 >= awaited.load()) {
          std::lock_guard lock(mutex);
          seen.notify_all();
        }
      })) {
    state.SkipWithError("tap did not start");
    return;
  }
  const uint8_t key = input.keycodeFor('v');
  constexpr int kBatch = 100;
  int x = 0;
  std::uint64_t cpu = 0;
  std::uint64_t user = 0;
  std::uint64_t allocations = 0;
  std::uint64_t delivered = 0;
  std::uint64_t wakes = 0;
  // One round warms up: the first events grow the tap's buffers.
  for (int round = -1; round < 0 || state.KeepRunningBatch(1); ++round) {
    std::size_t target = count.load() + (motion ? 1 : 2 * kBatch);
    const pid_t tid = tapThread.load();
    const std::uint64_t cpuBefore = tid ? threadCPUNanoseconds(tid) : 0;
    const std::uint64_t userBefore = tid ? threadUserNanoseconds(tid) : 0;
    const std::uint64_t wakesBefore = tid ? threadWakes(tid) : 0;
    const std::uint64_t allocationsBefore = tapAllocations.load();
    const std::size_t countBefore = target - (motion ? 1 : 2 * kBatch);
    for (int i = 0; i < kBatch; ++i) {
      if (motion) {
        input.movePointer(10 + (x++ % 500), 10);
      } else {
        input.press(key);
        input.release(key);
      }
    }
    if (motion) {
      // Consecutive motions are coalesced: a key after them shows that the last arrived.
      input.sync();
      input.press(key);
      input.release(key);
      target += 2;
    }
    awaited.store(target);
    std::unique_lock lock(mutex);
    if (!seen.wait_for(lock, std::chrono::seconds(10), [&] { return count >= target; })) {
      state.SkipWithError("events did not arrive");
      return;
    }
    awaited.store(SIZE_MAX);
    if (round >= 0 && tid) {
      cpu += threadCPUNanoseconds(tid) - cpuBefore;
      user += threadUserNanoseconds(tid) - userBefore;
      wakes += threadWakes(tid) - wakesBefore;
      allocations += tapAllocations.load() - allocationsBefore;
      delivered += count - countBefore;
    }
  }
  const double events = static_cast<double>(std::max<std::uint64_t>(delivered, 1));
  state.counters["tap_cpu_ns/event"] = static_cast<double>(cpu) / events;
  state.counters["tap_user_ns/event"] = static_cast<double>(user) / events;
  state.counters["tap_allocs/event"] = static_cast<double>(allocations) / events;
  state.counters["tap_wakes/event"] = static_cast<double>(wakes) / events;
  state.counters["delivered/batch"] = events / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  engine->stop();
  probe->stop();
}
void BM_TapKeyEvents(benchmark::State& state) { tapCost(state, false); }
void BM_TapPointerMotions(benchmark::State& state) { tapCost(state, true); }
BENCHMARK(BM_TapKeyEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TapPointerMotions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
