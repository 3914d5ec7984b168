// Costs of the X11 layer on a private Xvfb: a verified frame write (write plus read-back)
// with and without a window manager, and the tap's cost per delivered event.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// Events sent through XTest in batches; the time per event until the handler saw it.
void tapCost(benchmark::State& state, bool motion) {
  XvfbServer server;
  XTestInput input(server.display());
  auto tap = x11::XInputEventTap::make(EventKinds::all, server.display());
  std::mutex mutex;
  std::condition_variable seen;
  std::size_t count = 0;
  if (!tap->start([&](const InputEvent&) {
        std::lock_guard lock(mutex);
        ++count;
        seen.notify_all();
      })) {
    state.SkipWithError("tap did not start");
    return;
  }
  const uint8_t key = input.keycodeFor('v');
  constexpr int kBatch = 100;
  int x = 0;
  for (auto _ : state) {
    std::size_t target;
    {
      std::lock_guard lock(mutex);
      target = count + (motion ? 1 : 2 * kBatch);
    }
    for (int i = 0; i < kBatch; ++i) {
      if (motion) {
        input.movePointer(10 + (x++ % 500), 10);
      } else {
        input.press(key);
        input.release(key);
      }
    }
    if (motion) {
      // Consecutive motions are coalesced: wait until the last one arrived.
      input.sync();
      input.press(key);
      input.release(key);
      target += 2;
    }
    std::unique_lock lock(mutex);
    if (!seen.wait_for(lock, std::chrono::seconds(10), [&] { return count >= target; })) {
      state.SkipWithError("events did not arrive");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * (motion ? kBatch : 2 * kBatch));
  tap->stop();
}
void BM_TapKeyEvents(benchmark::State& state) { tapCost(state, false); }
void BM_TapPointerMotions(benchmark::State& state) { tapCost(state, true); }
BENCHMARK(BM_TapKeyEvents)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TapPointerMotions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
