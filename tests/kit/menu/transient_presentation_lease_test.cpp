/*
 * Drives a lease on a run loop that is stepped by hand, so delays pass when a test advances the
 * loop. A new schedule replaces the pending action, and both cancel and the end of the lease drop
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/menu/transient_presentation_lease.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(TransientPresentationLease, OnlyTheLatestScheduledActionRuns) {
  auto loop = std::make_shared<ManualRunLoop>();
  auto lease = TransientPresentationLease::make(loop);
  std::vector<std::string> ran;

  lease->schedule(0.8, [&] { ran.push_back("first"); });
  loop->runFor(400ms);
  lease->schedule(0.8, [&] { ran.push_back("second"); });
  // The loop is now at 900 ms: the first action was due at 800, the second is due at 400 + 800 =
  // 1200.
  loop->runFor(500ms);  // the first one's deadline passes
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(lease->isPending());
  loop->runFor(400ms);
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
  EXPECT_FALSE(lease->isPending());

  lease->schedule(0.1, [&] { ran.push_back("cancelled"); });
  lease->cancel();
  loop->runFor(1s);
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST(TransientPresentationLease, ZeroDelayRunsLaterAndNothingRunsOnceTheLeaseIsGone) {
  auto loop = std::make_shared<ManualRunLoop>();
  auto lease = TransientPresentationLease::make(loop);
  int runs = 0;
  lease->schedule(0, [&] { ++runs; });
  EXPECT_EQ(runs, 0);  // not at once
  loop->runUntilIdle();
  EXPECT_EQ(runs, 1);

  // A negative delay is accepted too. The lease goes before the loop turns, so the count stays at
  // 1.
  lease->schedule(-1, [&] { ++runs; });
  lease.reset();
  loop->runFor(1s);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrova
