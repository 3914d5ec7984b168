#pragma once
// Heap allocations made by the calling thread: C++ operator new (the engine benchmarks'
// counter) plus ICU's own allocations, which bypass operator new.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace kestrova::bench {
std::uint64_t heapAllocationCount();

// Runs the body once to warm up (first-use tables, ICU data), then once per iteration,
// and reports its allocations per run.
template <class Body>
void measured(benchmark::State& state, Body body) {
  body();
  const auto before = heapAllocationCount();
  for (auto _ : state) body();
  state.counters["allocs/run"] = benchmark::Counter(static_cast<double>(heapAllocationCount() - before) /
                                                    static_cast<double>(state.iterations()));
}
}  // namespace kestrova::bench
