// The window manager engine on the simulated desktop: what one pointer event costs the
// event thread during a drag, and how long a queued move waits for its write at 60 and
// 120 Hz pacing.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/engine/window_manager_engine.h"
#include "platform/sim/simulated_desktop.h"

namespace kestrova {
namespace {

using Clock_ = std::chrono::steady_clock;

// A controller over the simulated desktop whose windows report each write's moment.
class TimedController final : public WindowControlling {
 public:
  explicit TimedController(std::shared_ptr<WindowControlling> inner) : inner_(std::move(inner)) {}

  class Window final : public WindowCommitting {
   public:
    Window(std::shared_ptr<WindowCommitting> inner, TimedController& owner) : inner_(std::move(inner)), owner_(owner) {}
    Rect startFrame() const override { return inner_->startFrame(); }
    WindowCommitOutcome commit(const FramePlan& plan) override {
      const auto outcome = inner_->commit(plan);
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.lastWrite_ = Clock_::now();
        owner_.writes_ += 1;
      }
      owner_.written_.notify_all();
      return outcome;
    }
    void finish() override { inner_->finish(); }

   private:
    std::shared_ptr<WindowCommitting> inner_;
    TimedController& owner_;
  };

  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override {
    auto inner = inner_->windowUnderCursor(at);
    return inner ? std::make_shared<Window>(std::move(inner), *this) : nullptr;
  }

  std::uint64_t writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Waits for the write after `count` and returns its moment.
  Clock_::time_point waitForWrite(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return writes_ > count; });
    return lastWrite_;
  }

 private:
  std::shared_ptr<WindowControlling> inner_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::uint64_t writes_ = 0;
  Clock_::time_point lastWrite_;
};

struct Drag {
  explicit Drag(int framesPerSecond) {
    desktop = sim::SimulatedDesktop::make(
        {DisplayGeometry(1, Rect(0, 0, 2560, 1440), Rect(0, 25, 2560, 1415), framesPerSecond)});
    desktop->addWindow({.title = "editor", .frame = Rect(400, 300, 800, 600)});
    controller = std::make_shared<TimedController>(desktop->windowController());
    engine = WindowManagerEngine::make(Configuration::default_(), tap, controller, desktop->snapshot());
    engine->start();
    tap->emit(InputEvent::modifiersChanged(Modifier::fn | Modifier::option | Modifier::leftOption, {800, 600}));
    engine->waitUntilIdle();
  }
  ~Drag() {
    tap->emit(InputEvent::modifiersChanged(Modifier{}, {0, 0}));
    engine->stop();
    engine->waitUntilIdle();
  }
  Point next() {
    step += 1;
    // Stays in the middle of the display: no zone, no preview.
    return Point{800.0 + static_cast<double>(step % 400), 600.0 + static_cast<double>(step % 200)};
  }

  std::shared_ptr<sim::SimulatedDesktop> desktop;
  std::shared_ptr<bench::ManualTap> tap = std::make_shared<bench::ManualTap>();
  std::shared_ptr<TimedController> controller;
  std::shared_ptr<WindowManagerEngine> engine;
  std::uint64_t step = 0;
};

// The event thread's whole share of one pointer move during a drag: the flag check, the
// arrival stamp, replacing the pending sample and, once per frame, queuing the drain.
void BM_EventThreadCostPerPointerMove(benchmark::State& state) {
  Drag drag(static_cast<int>(state.range(0)));
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocationCount();
    drag.tap->emit(InputEvent::mouseMoved(drag.next()));
    allocations += bench::allocationCount() - before;
  }
  state.counters["allocs_per_move"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["writes"] = static_cast<double>(drag.controller->writes());
}
BENCHMARK(BM_EventThreadCostPerPointerMove)->Arg(60)->Arg(120);

// From a pointer move to its window write. "follow": the move comes right after the
// previous write, as in a fast drag, so it waits for the next frame; "idle": the move
// comes after the frame has passed and is written at once.
void BM_LatencyFromQueuedMoveToWrite(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const bool idle = state.range(1) != 0;
  Drag drag(fps);
  const auto frame = std::chrono::nanoseconds(1'000'000'000 / fps);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t count = drag.controller->writes();
    if (idle) std::this_thread::sleep_for(frame + std::chrono::milliseconds(1));
    const auto start = Clock_::now();
    const std::uint64_t before = bench::allocationCount();
    drag.tap->emit(InputEvent::mouseMoved(drag.next()));  // every move queues a drain here
    allocations += bench::allocationCount() - before;
    const auto written = drag.controller->waitForWrite(count);
    state.SetIterationTime(std::chrono::duration<double>(written - start).count());
  }
  state.counters["allocs_per_move"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LatencyFromQueuedMoveToWrite)
    ->ArgNames({"fps", "idle"})
    ->Args({60, 0})
    ->Args({120, 0})
    ->Args({60, 1})
    ->Args({120, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(120);

}  // namespace
}  // namespace kestrova
