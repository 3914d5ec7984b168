/*
 * Hands freed heap memory back to the system with glibc's malloc_trim, and fixes two of its malloc
 * sizes through mallopt unless the environment already sets either one.
 */
#include "platform/memory/freed_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace kestrova::memory {

void giveFreedMemoryBack() { malloc_trim(0); }

bool environmentSetsHeapSizes(const char* tunables, const char* mmapThreshold, const char* trimThreshold) {
  if (mmapThreshold || trimThreshold) return true;
  if (!tunables) return false;
  std::string_view rest = tunables;
  // For "a=1:glibc.malloc.trim_threshold=5" the first round compares "a" and drops four
  // characters; the second compares the full name and returns true.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Without a colon the length is npos, which takes the whole remainder as the last pair.
    const std::string_view pair = rest.substr(0, colon);
    const std::string_view name = pair.substr(0, pair.find('='));
    if (name == "glibc.malloc.mmap_threshold" || name == "glibc.malloc.trim_threshold") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool keepHeapTopsSmall() {
  if (environmentSetsHeapSizes(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_MMAP_THRESHOLD_"),
                               std::getenv("MALLOC_TRIM_THRESHOLD_"))) {
    return false;
  }
  // Either setting also keeps glibc from raising both sizes later.
  return mallopt(M_MMAP_THRESHOLD, kMappedApartFrom) == 1 && mallopt(M_TRIM_THRESHOLD, kHeapTopKept) == 1;
}

}  // namespace kestrova::memory
