#include "kit/support/process_end.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::readFile;
using kestrova::testing::TempDir;
using kestrova::testing::writeFile;

// Where a global's destructor writes, should it run.
std::filesystem::path destroyedMark;

struct GlobalWithDestructor {
  ~GlobalWithDestructor() {
    if (!destroyedMark.empty()) writeFile(destroyedMark, "destroyed");
  }
};

// Starts a thread that runs `body` inside a guard, then stays; waits until the guard is
// held.
template <class Body>
void holdGuardOnAnotherThread(Body body) {
  auto started = std::make_shared<std::promise<void>>();
  auto held = started->get_future();
  std::thread([started, body] {
    {
      const ProcessEndGuard guard;
      started->set_value();
      body();
    }
    for (;;) ::pause();
  }).detach();
  held.wait();
}

void forever() {
  for (;;) ::pause();
}

// Each case ends a forked copy of this process, which shares the fixture's folder.
class ProcessEnd : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ProcessEnd, ASaveUnderWayIsFinishedAndTheGlobalsAreNotDestroyed) {
  const auto saved = dir.path() / "saved";
  destroyedMark = dir.path() / "destroyed";
  EXPECT_EXIT(
      {
        static GlobalWithDestructor global;
        holdGuardOnAnotherThread([&] {
          std::this_thread::sleep_for(100ms);
          writeFile(saved, "whole");
        });
        endProcess(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(readFile(saved), "whole");
  EXPECT_FALSE(std::filesystem::exists(destroyedMark));
  destroyedMark.clear();
}

// Neither the ending thread's own guard nor a write that never ends keeps the process
// from ending: the first is not waited for, the second only for the wait given.
TEST_F(ProcessEnd, NeitherTheCallersOwnGuardNorAStuckWriteHoldsTheEndUp) {
  EXPECT_EXIT(
      {
        const ProcessEndGuard outer;
        const ProcessEndGuard inner;
        endProcess(3, std::chrono::hours(1));
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        holdGuardOnAnotherThread(forever);
        endProcess(4, 50ms);
      },
      ::testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace kestrova
