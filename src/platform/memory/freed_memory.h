#pragma once
// Giving memory the process freed back to the system.
//
// glibc maps a block apart (given back as it is freed) only above a size that it raises to
// the largest such block freed so far, up to 32 MB; below it, blocks are carved from the
// heaps: the main one and one for each thread that allocated while another held a heap's
// lock. A heap gives back free space at its top on its own only beyond twice that size
// (up to 64 MB), and giveFreedMemoryBack() gives back the free pages inside every heap and
// at the main heap's top, but never at the top of a thread's heap. A decoder loaded, a
// take decoded and a decoder freed on threads of their own therefore left up to 55 MB at
// the tops of their heaps after a run of dictation takes.
//
// keepHeapTopsSmall(), called at the full edition's start, fixes the size mapped apart
// from at 32 MB, so large blocks come from the heaps as they do once glibc has raised it
// (window search's captures are not mapped and unmapped anew: a size fixed at 128 KB made
// them 2-5 times slower), and the free space a heap keeps at its top at 1 MB. Keeping every
// thread on one heap instead made window search's text recognition, four windows at once,
// a third slower. The speech engine calls giveFreedMemoryBack() after each take.
//
// Any thread; it takes each heap's lock in turn, for a few milliseconds in all.
namespace kestrova::memory {

// Gives the whole free pages of every heap of the process back to the system.
void giveFreedMemoryBack();

// The sizes keepHeapTopsSmall() sets.
inline constexpr int kMappedApartFrom = 32 * 1024 * 1024;
inline constexpr int kHeapTopKept = 1024 * 1024;

// Sets those two sizes, unless the environment sets either (glibc.malloc.mmap_threshold or
// glibc.malloc.trim_threshold in GLIBC_TUNABLES, MALLOC_MMAP_THRESHOLD_ or
// MALLOC_TRIM_THRESHOLD_). Call it first thing in main(). False when the environment
// decides or glibc refuses.
bool keepHeapTopsSmall();

// Whether the environment (GLIBC_TUNABLES's value, and the two MALLOC_ variables' values;
// any may be null) sets the size mapped apart from or the heap top kept.
bool environmentSetsHeapSizes(const char* tunables, const char* mmapThreshold, const char* trimThreshold);

}  // namespace kestrova::memory
