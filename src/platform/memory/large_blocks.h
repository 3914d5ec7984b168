#pragma once
// How the process's allocator treats large blocks. By default glibc maps a block of 128 KiB
// or more apart from its heaps and unmaps it when freed, but each time such a block is
// freed it raises that size to the block's (up to 32 MiB). After one long dictation take,
// every copy of the next take's audio is then carved from the heap of whichever thread made
// it; freed, that memory stays with the heap, only the top of which is ever given back, so
// the process grew take after take by several copies of its longest take. Keeping the size
// where it starts keeps every large block mapped apart and gives it back when freed.
//
// Both functions may be called from any thread; giveLargeBlocksBack() belongs at the start
// of main(), before the first large block.
#include <cstddef>

namespace kestrova::memory {

// Blocks of at least this many bytes are mapped apart once giveLargeBlocksBack() has run.
inline constexpr std::size_t largeBlockBytes = 128 * 1024;

// Whether the environment already sets glibc's size for mapping blocks apart: a
// "glibc.malloc.mmap_threshold" in `tunables` (GLIBC_TUNABLES, colon-separated
// name=value pairs) or any value of `legacy` (MALLOC_MMAP_THRESHOLD_). Either may be null.
bool userSetsLargeBlockSize(const char* tunables, const char* legacy);

// Keeps the size at largeBlockBytes for good, unless the environment sets it; true when it
// did.
bool giveLargeBlocksBack();

}  // namespace kestrova::memory
