#include "platform/memory/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace kestrova::memory
