// The window manager engine writing a real window on Xvfb with openbox: how many moves
// per second it sustains while pointer events pour in, paced at the display's 60 Hz and
// at the 240 Hz ceiling.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "kit/engine/window_manager_engine.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "x_harness.h"

namespace kestrova {
namespace {

// Counts the writes that reached the window and were accepted.
class CountingController final : public WindowControlling {
 public:
  explicit CountingController(std::shared_ptr<WindowControlling> inner) : inner_(std::move(inner)) {}
  class Window final : public WindowCommitting {
   public:
    Window(std::shared_ptr<WindowCommitting> inner, std::atomic<std::uint64_t>& applied)
        : inner_(std::move(inner)), applied_(applied) {}
    Rect startFrame() const override { return inner_->startFrame(); }
    WindowCommitOutcome commit(const FramePlan& plan) override {
      const auto outcome = inner_->commit(plan);
      if (outcome.succeeded()) applied_.fetch_add(1, std::memory_order_relaxed);
      return outcome;
    }
    void finish() override { inner_->finish(); }

   private:
    std::shared_ptr<WindowCommitting> inner_;
    std::atomic<std::uint64_t>& applied_;
  };
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override {
    auto inner = inner_->windowUnderCursor(at);
    return inner ? std::make_shared<Window>(std::move(inner), applied) : nullptr;
  }
  std::atomic<std::uint64_t> applied{0};

 private:
  std::shared_ptr<WindowControlling> inner_;
};

void BM_MovesPerSecondOnXvfb(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  testing::TestWindow window(server.display(), {.x = 200, .y = 200, .width = 500, .height = 400, .pid = 4242}, true);
  auto controller = std::make_shared<CountingController>(x11::XWindowController::open({server.display(), nullptr, 0}));
  ScreenSnapshot screens = x11::ScreenReader::open(server.display())->current();
  std::vector<DisplayGeometry> displays = screens.displays();
  for (auto& d : displays) d.maximumFramesPerSecond = fps;
  auto tap = std::make_shared<bench::ManualTap>();
  auto engine = WindowManagerEngine::make(Configuration::default_(), tap, controller, ScreenSnapshot(displays));
  engine->start();

  const auto frame = window.outerFrame();
  const Point grab{frame.x + frame.width / 2.0, frame.y + frame.height / 2.0};
  // The window manager has to list the new window before a gesture can find it.
  if (!testing::waitFor([&] { return controller->windowUnderCursor(grab) != nullptr; })) {
    state.SkipWithError("the test window never became listable");
    return;
  }
  tap->emit(InputEvent::modifiersChanged(Modifier::fn | Modifier::option, grab));
  std::uint64_t events = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t before = controller->applied.load();
    const auto end = start + std::chrono::seconds(2);
    std::uint64_t i = 0;
    while (std::chrono::steady_clock::now() < end) {
      // A circle of 100 points around the grab point, one point per event.
      ++i;
      tap->emit(InputEvent::mouseMoved({grab.x + static_cast<double>(i % 200) - 100, grab.y}));
    }
    engine->waitUntilIdle();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    events += i;
    state.counters["writes_per_second"] = static_cast<double>(controller->applied.load() - before) / seconds;
  }
  state.counters["events_per_second"] = static_cast<double>(events) / seconds;
  tap->emit(InputEvent::modifiersChanged(Modifier{}, grab));
  engine->stop();
  engine->waitUntilIdle();
}
BENCHMARK(BM_MovesPerSecondOnXvfb)->ArgName("fps")->Arg(60)->Arg(240)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrova
