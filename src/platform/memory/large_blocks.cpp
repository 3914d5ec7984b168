#include "platform/memory/large_blocks.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace kestrova::memory {

bool userSetsLargeBlockSize(const char* tunables, const char* legacy) {
  if (legacy) return true;
  if (!tunables) return false;
  constexpr std::string_view name = "glibc.malloc.mmap_threshold";
  std::string_view rest = tunables;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view pair = rest.substr(0, colon);
    if (pair.substr(0, pair.find('=')) == name) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool giveLargeBlocksBack() {
  if (userSetsLargeBlockSize(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_MMAP_THRESHOLD_"))) return false;
  // Setting the size also keeps glibc from raising it, and from raising with it the free
  // space a heap keeps at its top (M_TRIM_THRESHOLD stays at its own default).
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes)) == 1;
}

}  // namespace kestrova::memory
