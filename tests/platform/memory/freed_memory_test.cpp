#include "platform/memory/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::memory {
namespace {

// The resident memory of this process, in MiB.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

TEST(FreedMemory, MemoryFreedInsideAHeapIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory itself";
#endif
  // 64 MiB in blocks that glibc carves from the heap (under the size it maps apart),
  // written so that they are resident, and one small block after them that stays: the
  // heap's top is in use, so freeing the others gives nothing back by itself.
  constexpr std::size_t kBlock = 100 * 1024;
  std::vector<char*> blocks;
  for (int i = 0; i < 640; ++i) {
    auto* block = static_cast<char*>(std::malloc(kBlock));
    for (std::size_t at = 0; at < kBlock; at += 4096) block[at] = 1;
    blocks.push_back(block);
  }
  const std::unique_ptr<char[]> last(new char[64]);
  for (char* block : blocks) std::free(block);
  const double freed = residentMiB();
  giveFreedMemoryBack();
  EXPECT_LT(residentMiB(), freed - 48) << "of " << freed << " MiB";
}

TEST(FreedMemory, MemoryAThreadFreedInsideTheHeapIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory itself";
#endif
  ASSERT_TRUE(keepHeapTopsSmall());
  // A large block freed, as a take's audio is: left to itself, glibc would map it apart
  // and raise with its size the free space a heap keeps at its top.
  {
    const std::unique_ptr<char[]> mapped(new char[30 * 1024 * 1024]);
    mapped[0] = 1;
  }
  // A thread, as a take's, fills 40 MiB in blocks carved from a heap and frees them.
  double freed = 0;
  std::thread([&] {
    constexpr std::size_t kBlock = 100 * 1024;
    std::vector<char*> blocks;
    for (int i = 0; i < 400; ++i) {
      auto* block = static_cast<char*>(std::malloc(kBlock));
      for (std::size_t at = 0; at < kBlock; at += 4096) block[at] = 1;
      blocks.push_back(block);
    }
    for (char* block : blocks) std::free(block);
    freed = residentMiB();
  }).join();
  giveFreedMemoryBack();
  EXPECT_LT(residentMiB(), freed - 20) << "of " << freed << " MiB";
}

TEST(FreedMemory, TheEnvironmentMaySetTheHeapSizes) {
  struct Case {
    const char* tunables;
    const char* mmapThreshold;
    const char* trimThreshold;
    bool sets;
  };
  for (const Case& c : {Case{nullptr, nullptr, nullptr, false}, Case{nullptr, "131072", nullptr, true},
                        Case{nullptr, nullptr, "131072", true}, Case{"glibc.malloc.mmap_threshold=131072", nullptr, nullptr, true},
                        Case{"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=0", nullptr, nullptr, true},
                        Case{"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", nullptr, nullptr, false},
                        Case{"glibc.malloc.mmap_thresholdx=1", nullptr, nullptr, false}, Case{"", nullptr, nullptr, false}}) {
    SCOPED_TRACE(c.tunables ? c.tunables : "(no tunables)");
    EXPECT_EQ(environmentSetsHeapSizes(c.tunables, c.mmapThreshold, c.trimThreshold), c.sets);
  }
}

}  // namespace
}  // namespace kestrova::memory
