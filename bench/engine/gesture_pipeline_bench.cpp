// Pointer events through the shared hub, the chord recognizer and the gesture machine,
// as the engine's input path drives them: one 10,000-move drag per iteration.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_support.h"
#include "kit/engine/chord_recognizer.h"
#include "kit/engine/gesture_machine.h"
#include "kit/input/input_event_hub.h"

namespace kestrova {
namespace {

// Sends hand-made modifier and pointer events through a hub into a pipeline that turns them into
// gesture machine effects and performs these on a window that accepts each plan without doing any
// work. Pressing the chord begins a gesture with a plan and a window, moves go to the machine with
// a fixed display, and releasing the modifiers ends it. The pipeline keeps its intent and machine
// across iterations, so each drag must be released before the next press can start another.
class BenchWindow final : public WindowCommitting {
 public:
  Rect startFrame() const override { return Rect(100, 100, 800, 600); }
  WindowCommitOutcome commit(const FramePlan& plan) override {
    benchmark::DoNotOptimize(plan);
    return WindowCommitOutcome::applied();
  }
};

// The engine's input path without its queues: recognize, arm, follow, perform effects.
struct Pipeline {
  ChordRecognizer recognizer{Chord{Modifier::fn | Modifier::option}, Chord{Modifier::fn | Modifier::command}, true,
                             true};
  SnapResolver resolver{{ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize}, 8};
  DisplayGeometry display{1, Rect(0, 0, 2560, 1440), Rect(0, 30, 2560, 1410), 120};
  std::shared_ptr<BenchWindow> window = std::make_shared<BenchWindow>();
  GestureMachine machine;
  Gesture intent = Gesture::none;
  std::uint64_t previews = 0;

  // Performs the effects in the order the machine returned them. Whatever is neither a commit nor
  // a finish counts as a preview, so a new kind of effect would raise that count until it gets its
  // own branch.
  void perform(const GestureMachine::Effects& effects) {
    for (const auto& effect : effects) {
      if (auto* commit = effect.as<GestureMachine::Effect::Commit>()) {
        benchmark::DoNotOptimize(commit->to->commit(commit->plan));
      } else if (auto* finish = effect.as<GestureMachine::Effect::Finish>()) {
        finish->window->finish();
      } else {
        ++previews;
      }
    }
  }

  void handle(const InputEvent& event) {
    if (auto* changed = event.as<InputEvent::ModifiersChanged>()) {
      const Gesture next = recognizer.gesture(changed->modifiers);
      // A modifier event that leaves the gesture unchanged stops here, so a held chord does not
      // build a second plan or restart the drag.
      if (next == intent) return;
      intent = next;
      // Stays empty when the chord is released; the machine gets a plan and a window only when a
      // gesture begins.
      std::optional<GestureMachine::BeginContext> begin;
      if (next != Gesture::none) {
        GestureStart start(changed->at, window->startFrame(), GeometryStrategy::move(), 8, SideFraction::half, 0);
        begin = GestureMachine::BeginContext{GesturePlan(start, resolver), window};
      }
      perform(machine.reduce(GestureMachine::Event::intentChanged(next, std::move(begin))));
    } else if (auto* moved = event.as<InputEvent::MouseMoved>()) {
      perform(machine.cursorMoved(moved->point, display));
    }
  }
};

void BM_DragThroughHubRecognizerAndMachine(benchmark::State& state) {
  constexpr int kMoves = 10'000;
  auto source = std::make_shared<bench::ManualTap>();
  auto hub = InputEventHub::make(source);
  // Declared before the subscription, whose handler keeps a reference to it, so it is destroyed
  // after the subscription.
  Pipeline pipeline;
  auto subscription = hub->subscription(EventKinds::windowGestures);
  subscription->start([&pipeline](const InputEvent& event) { pipeline.handle(event); });
  // A second subscriber that asks for keys only, as the dictation hotkeys do.
  auto keysOnly = hub->subscription(EventKinds::keys);
  keysOnly->start([](const InputEvent& event) { benchmark::DoNotOptimize(event); });

  const Modifier chord = Modifier::fn | Modifier::option | Modifier::leftOption;
  std::uint64_t moveAllocations = 0;
  for (auto _ : state) {
    source->emit(InputEvent::modifiersChanged(chord, {1280, 720}));
    // Read after the chord press, so what the press allocates for the plan stays out of the figure
    // per move.
    const std::uint64_t before = bench::allocationCount();
    for (int i = 0; i < kMoves; ++i) {
      // Sweeps across the display, in and out of the side zones.
      const double x = static_cast<double>((i * 7) % 2560);
      // The x step is 7 points with a wrap at the right edge: move 365 is at 2555 and move 366 at
      // 2. The y value runs from 200 to 1099, well away from the top and bottom of the display.
      const double y = 200.0 + static_cast<double>(i % 900);
      source->emit(InputEvent::mouseMoved({x, y}));
    }
    moveAllocations += bench::allocationCount() - before;
    // Without this release the next press would give the same intent and be dropped in handle().
    source->emit(InputEvent::modifiersChanged(Modifier{}, {0, 0}));
  }
  // The two extra items are the press and the release, 10,002 events per iteration.
  state.SetItemsProcessed(state.iterations() * (kMoves + 2));
  state.counters["allocs_per_move"] =
      static_cast<double>(moveAllocations) / static_cast<double>(state.iterations() * kMoves);
  state.counters["previews_per_drag"] = static_cast<double>(pipeline.previews) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DragThroughHubRecognizerAndMachine)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
