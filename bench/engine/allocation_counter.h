#pragma once
// Counts calls of the global operator new, so a benchmark can report allocations per item.
#include <cstdint>

namespace kestrova::bench {
std::uint64_t allocationCount();
}  // namespace kestrova::bench
