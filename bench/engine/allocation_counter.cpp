// Counts calls of the global operator new per thread, so a benchmark can report the
// allocations of one thread's path (the event thread's) while other threads work.
#include "allocation_counter.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
thread_local std::uint64_t allocations = 0;
}  // namespace

namespace kestrova::bench {
std::uint64_t allocationCount() { return allocations; }
}  // namespace kestrova::bench

void* operator new(std::size_t size) {
  allocations += 1;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
