#pragma once
// Counts calls of the global operator new made by the calling thread, so a benchmark can
// report the allocations of one path (the event thread's) while other threads work.
#include <cstdint>

namespace kestrova::bench {
std::uint64_t allocationCount();
}  // namespace kestrova::bench
