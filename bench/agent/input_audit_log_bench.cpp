// The audit log on the input path: a poster's stampValue and an observer's
// recordObserved, each pair on one of two threads sharing one log, as the poster and the
// event tap share it during a goal. Goal: under 1 µs per pair.
#include <memory>

#include <benchmark/benchmark.h>

#include "kit/agent/input_audit_log.h"

namespace {

using kestrova::InputAuditLog;

std::shared_ptr<InputAuditLog> sharedLog;

void StampAndRecord(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedLog = std::make_shared<InputAuditLog>([] { return kestrova::ContinuousClock::now(); });
  }
  // Every thread starts once the first has made the log (the benchmark's barrier).
  for (auto _ : state) {
    const std::int64_t stamp = sharedLog->stampValue("left down @ (640, 400)");
    sharedLog->recordObserved({kestrova::ContinuousClock::now(), "buttonPress", 1, "", InputAuditLog::decode(stamp)});
  }
  state.SetItemsProcessed(state.iterations());
}
// The log only grows: a fixed count keeps its memory bounded.
BENCHMARK(StampAndRecord)->Threads(1)->Iterations(200000)->UseRealTime();
BENCHMARK(StampAndRecord)->Threads(2)->Iterations(200000)->UseRealTime();

}  // namespace
