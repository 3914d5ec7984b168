/*
 * Checks a queue that runs submitted work one piece after another on a thread of its own, from
 * submission through delay and cancellation to shutdown. The work writes to plain locals, which
 * the test thread reads after a sync, a shutdown or a future has shown that the writing is over.
 * Tests of delays share a ManualClock with the queue, so time moves by advance() and no test
 * sleeps. Where the order of two threads matters, a promise holds the queue's thread until the
 * test thread has finished submitting.
 */
#include "kit/support/serial_queue.h"

#include <pthread.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

std::string currentThreadName() {
  // Zero-filled, so a failed call leaves an empty name; 16 bytes is the Linux limit with the
  // terminator, and a smaller buffer makes the call fail.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneNamedThread) {
  SerialQueue queue("com.tarq.kestrova.engine");
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<std::string> names;
  bool currentInside = true;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 0) names.push_back(currentThreadName());
      currentInside = currentInside && queue.isCurrent();
    });
  }
  // The vectors have no lock: this empty sync queues behind the 200 pieces, so when it returns
  // they have run and their writes are visible here.
  queue.sync([] {});

  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  // The 24-byte label is over the 15 bytes a thread name can hold, so its front part goes and
  // "kestrova.engine", exactly 15, remains.
  EXPECT_EQ(names, std::vector<std::string>{"kestrova.engine"});
  EXPECT_TRUE(currentInside);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DelayedWorkRunsAtItsDeadlineOnTheManualClock) {
  auto clock = std::make_shared<ManualClock>();
  SerialQueue queue("test.delayed", clock);
  std::vector<std::string> ran;  // touched only on the queue
  auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };

  queue.asyncAfter(milliseconds(30), record("c@30"));
  queue.asyncAfter(milliseconds(10), record("a@10"));
  queue.asyncAfter(milliseconds(10), record("b@10"));
  // A negative delay counts as due at once, ahead of the longer delays submitted before it.
  queue.asyncAfter(milliseconds(-5), record("now"));
  queue.asyncAfter(milliseconds(20), [&] {
    ran.push_back("d@20");
    // The new delay counts from the time at which this work runs: 20 + 5 gives 25, ahead of c at
    // 30 although submitted later.
    queue.asyncAfter(milliseconds(5), record("e@25"));
  });

  struct Step {
    milliseconds advance;
    std::vector<std::string> ranSoFar;
  };
  // Advances are relative and add up to 0, 9, 10, 20, 24, 25 and 125 ms, so the deadlines 10 and
  // 25 are probed 1 ms early and then exactly. The two entries due at 10 keep their submission
  // order.
  const std::vector<Step> steps = {
      {milliseconds(0), {"now"}},
      {milliseconds(9), {"now"}},
      {milliseconds(1), {"now", "a@10", "b@10"}},
      {milliseconds(10), {"now", "a@10", "b@10", "d@20"}},
      {milliseconds(4), {"now", "a@10", "b@10", "d@20"}},
      {milliseconds(1), {"now", "a@10", "b@10", "d@20", "e@25"}},
      {milliseconds(100), {"now", "a@10", "b@10", "d@20", "e@25", "c@30"}},
  };
  milliseconds elapsed(0);
  for (const auto& step : steps) {
    clock->advance(step.advance);
    elapsed += step.advance;
    // A sync returns only after everything that was due before it has run.
    EXPECT_EQ(queue.sync([&] { return ran; }), step.ranSoFar) << "at " << elapsed.count() << "ms";
  }
}

TEST(SerialQueue, AdvancingTheManualClockWakesAnIdleQueue) {
  auto clock = std::make_shared<ManualClock>();
  SerialQueue queue("test.wake", clock);
  std::promise<TimePoint> ranAt;
  const TimePoint start = clock->now();
  queue.asyncAfter(milliseconds(50), [&] { ranAt.set_value(clock->now()); });
  queue.sync([] {});  // the queue is now waiting for the deadline
  clock->advance(milliseconds(50));
  // No further submission: only the clock's wake-up can run the work.
  EXPECT_EQ(ranAt.get_future().get(), start + milliseconds(50));
}

TEST(SerialQueue, CancelledDelayedWorkNeverRunsAndLetsGoOfWhatItHolds) {
  auto clock = std::make_shared<ManualClock>();
  SerialQueue queue("test.cancel", clock);
  std::vector<std::string> ran;  // touched only on the queue
  auto held = std::make_shared<int>(0);
  // The queued closure holds the second reference to held; the count is back at 1 after cancel()
  // only if the closure has been destroyed by then.
  const auto early = queue.asyncAfter(milliseconds(10), [&ran, held] { ran.push_back("early"); });
  const auto late = queue.asyncAfter(milliseconds(20), [&] { ran.push_back("late"); });
  const auto done = queue.asyncAfter(milliseconds(0), [&] { ran.push_back("done"); });
  queue.sync([] {});
  EXPECT_EQ(queue.delayedCount(), 2u);

  EXPECT_TRUE(queue.cancel(early));
  EXPECT_EQ(held.use_count(), 1) << "the cancelled work's captures are released";
  EXPECT_FALSE(queue.cancel(early)) << "cancelled already";
  EXPECT_FALSE(queue.cancel(done)) << "ran already";
  EXPECT_FALSE(queue.cancel(SerialQueue::Delayed{})) << "never queued";
  EXPECT_EQ(queue.delayedCount(), 1u);
  clock->advance(milliseconds(30));
  EXPECT_EQ(queue.sync([&] { return ran; }), (std::vector<std::string>{"done", "late"}));
  EXPECT_EQ(queue.delayedCount(), 0u);
  EXPECT_FALSE(queue.cancel(late));
}

TEST(SerialQueue, SyncReturnsValuesRethrowsErrorsAndRunsInlineOnItsOwnThread) {
  SerialQueue queue("test.sync");
  EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);

  // A sync from inside the queue would wait for itself; it runs at once instead.
  const auto nested = queue.sync([&] {
    std::vector<std::string> steps{"outer"};
    steps.push_back(queue.sync([] { return std::string("inner"); }));
    return steps;
  });
  EXPECT_EQ(nested, (std::vector<std::string>{"outer", "inner"}));
}

TEST(SerialQueue, AnEscapingErrorIsLoggedAndTheQueueGoesOn) {
  testing::ScopedLogCapture capture;
  SerialQueue queue("test.errors");
  queue.async([] { throw std::runtime_error("broken step"); });
  // Queued behind the throwing work, so its return shows both that the thread survived and that
  // the error has been handled before the log is read.
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
  EXPECT_TRUE(capture->contains("broken step"));
}

TEST(SerialQueue, ShutdownDrainsSubmittedWorkDropsFutureWorkAndRefusesMore) {
  auto clock = std::make_shared<ManualClock>();
  SerialQueue queue("test.shutdown", clock);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int ran = 0;
  bool delayedRan = false;
  queue.async([released] { released.wait(); });  // holds the queue while we submit
  for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  queue.asyncAfter(std::chrono::hours(1), [&] { delayedRan = true; });
  // Must come before shutdown(), which waits for submitted work; the first piece would otherwise
  // block it for ever.
  release.set_value();
  queue.shutdown();

  EXPECT_EQ(ran, 50);
  EXPECT_FALSE(delayedRan);
  EXPECT_FALSE(queue.async([&] { ++ran; }));
  EXPECT_FALSE(queue.asyncAfter(milliseconds(0), [&] { ++ran; }));
  EXPECT_THROW(queue.sync([] { return 0; }), SerialQueue::Stopped);
  clock->advance(std::chrono::hours(2));
  EXPECT_FALSE(delayedRan);
  EXPECT_EQ(ran, 50);
}

TEST(SerialQueue, MayBeDestroyedFromItsOwnThread) {
  auto queue = std::make_unique<SerialQueue>("test.self");
  std::promise<void> release;
  std::promise<int> after;
  // Holds the reset back until the second async below has been submitted; without the gate the
  // test thread could call through an already empty pointer.
  queue->async([&, released = release.get_future().share()] {
    released.wait();
    queue.reset();
  });
  // Work submitted before the destruction still runs on the ending thread.
  queue->async([&] { after.set_value(1); });
  release.set_value();
  EXPECT_EQ(after.get_future().get(), 1);
}

}  // namespace
}  // namespace kestrova
