// Routes ICU's allocator through counting wrappers before ICU first runs (a static
// initializer of the benchmark executable) and adds them to the operator new count.
#include "heap_allocation_counter.h"

#include <cstdlib>

#include <unicode/uclean.h>

#include "allocation_counter.h"

namespace {

thread_local std::uint64_t icuAllocations = 0;

void* countedAlloc(const void*, size_t size) {
  icuAllocations += 1;
  return std::malloc(size);
}

void* countedRealloc(const void*, void* memory, size_t size) {
  icuAllocations += 1;
  return std::realloc(memory, size);
}

void countedFree(const void*, void* memory) { std::free(memory); }

const bool installed = [] {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, countedAlloc, countedRealloc, countedFree, &status);
  return U_SUCCESS(status);
}();

}  // namespace

namespace kestrova::bench {
std::uint64_t heapAllocationCount() { return allocationCount() + (installed ? icuAllocations : 0); }
}  // namespace kestrova::bench
