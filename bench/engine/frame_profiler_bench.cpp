// Cost of recording one profiler sample (two clock reads and a sample, with the summary
// every 120 samples) and of counting one commit outcome.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "kit/engine/frame_profiler.h"
#include "kit/support/log.h"

namespace kestrova {
namespace {

// Discards every record, so the measurement stays on the profiler's own work.
class SilentSink final : public LogSink {
 public:
  void write(const LogRecord&) override {}
  bool isEnabled(std::string_view, LogLevel) const override { return false; }
};

void BM_ProfilerMeasure(benchmark::State& state) {
  auto previous = setLogSink(std::make_shared<SilentSink>());
  FrameProfiler profiler(state.range(0));
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocationCount();
    profiler.measure(profiler.nowNanoseconds(), 2, [] { return true; });
    allocations += bench::allocationCount() - before;
  }
  state.counters["allocs_per_sample"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  setLogSink(previous);
}
BENCHMARK(BM_ProfilerMeasure)->Arg(120);

void BM_ProfilerRecordOutcome(benchmark::State& state) {
  FrameProfiler profiler(120);
  const WindowCommitOutcome outcomes[] = {WindowCommitOutcome::applied(), WindowCommitOutcome::rejected(),
                                          WindowCommitOutcome::timedOut()};
  std::size_t i = 0;
  for (auto _ : state) {
    profiler.record(outcomes[i++ % 3]);
  }
  benchmark::DoNotOptimize(profiler.summarize());
}
BENCHMARK(BM_ProfilerRecordOutcome);

}  // namespace
}  // namespace kestrova
