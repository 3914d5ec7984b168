/*
 * Checks which environment values count as the user's own choice of glibc's mmap threshold, and
 * that after giveLargeBlocksBack a large block is mapped on its own and unmapped when freed. The
 * second test first asks userSetsLargeBlockSize about the real environment and skips if the size
 * is set there.
 */
#include "platform/memory/large_blocks.h"

#include <malloc.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova::memory {
namespace {

struct EnvironmentCase {
  const char* tunables;
  const char* legacy;
  bool setByUser;
};

TEST(LargeBlocks, anEnvironmentThatSetsTheSizeKeepsIt) {
  const EnvironmentCase cases[] = {
      {nullptr, nullptr, false},
      {"", nullptr, false},
      {"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=131072", nullptr, false},
      {"glibc.malloc.mmap_threshold=65536", nullptr, true},
      {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576", nullptr, true},
      {nullptr, "65536", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userSetsLargeBlockSize(c.tunables, c.legacy), c.setByUser)
        << (c.tunables ? c.tunables : "(none)") << " / " << (c.legacy ? c.legacy : "(none)");
  }
}

// Called through volatile pointers, so that the compiler keeps every allocation.
void* (*volatile allocate)(std::size_t) = &std::malloc;
void (*volatile release)(void*) = &std::free;

TEST(LargeBlocks, aBlockFreedAfterALongerOneLeavesTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator has no heaps of its own to keep blocks in";
#else
  if (userSetsLargeBlockSize(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_MMAP_THRESHOLD_"))) {
    GTEST_SKIP() << "the environment sets the allocator's size for large blocks";
  }
  ASSERT_TRUE(giveLargeBlocksBack());
  std::size_t mapped = 0, left = 0;
  // On a thread of its own, as a take's copies are made: a long take's audio freed, then a
  // shorter take's.
  std::thread([&] {
    // By default, freeing a mapped block raises glibc's threshold to its size, so the 1 MiB block
    // below would come from a heap and stay there once freed.
    release(allocate(16 << 20));
    // hblkhd counts the bytes in mapped blocks across the process, so only differences from this
    // starting value are compared.
    const std::size_t before = mallinfo2().hblkhd;
    void* block = allocate(1 << 20);
    mapped = mallinfo2().hblkhd - before;
    release(block);
    left = mallinfo2().hblkhd - before;
  }).join();
  EXPECT_GE(mapped, std::size_t{1} << 20);
  EXPECT_EQ(left, 0u);
#endif
}

}  // namespace
}  // namespace kestrova::memory
