#pragma once
// Heap allocations made by the calling thread: C++ operator new (the engine benchmarks'
// counter) plus ICU's own allocations, which bypass operator new.
#include <cstdint>

namespace kestrova::bench {
std::uint64_t heapAllocationCount();
}  // namespace kestrova::bench
