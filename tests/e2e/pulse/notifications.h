#pragma once
// What the tests of this folder share: a count of notifications that also checks they
// arrive on the queue they were given, and the start of a private sound server.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "kit/support/serial_queue.h"
#include "pulse_harness.h"
#include "x_harness.h"

namespace kestrova::testing {

// Counts the calls of a callback made for `queue`.
class Notifications {
 public:
  explicit Notifications(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}
  void note() {
    if (!queue_->isCurrent()) offQueue_ = true;
    ++count_;
  }
  int count() const { return count_; }
  bool allOnQueue() const { return !offQueue_; }
  // Waits until at least `n` arrived (a readiness wait, not a timing check).
  bool reach(int n) const { return waitFor([&] { return count_ >= n; }); }

 private:
  std::shared_ptr<SerialQueue> queue_;
  std::atomic<int> count_ = 0;
  std::atomic<bool> offQueue_ = false;
};

}  // namespace kestrova::testing

// Starts the test's own sound server into `harness`, or skips (fails under CI).
#define KESTROVA_START_SOUND_SERVER(harness, ...)                                        \
  auto harness = ::kestrova::testing::PulseHarness::start(__VA_ARGS__);                 \
  if (!harness) GTEST_SKIP() << ::kestrova::testing::PulseServer::skipReason()
