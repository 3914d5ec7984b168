/*
 * Exercises a main-thread loop that is driven by hand: posted work waits until the test pumps it
 * with runOne, runUntilIdle or runFor, and delays are measured on the loop's own manual clock.
 * Later tests add a thread or a serial queue that hops to the main thread and blocks for the
 * answer, so the test thread has to keep pumping while it polls a future. A hop made from the
 * loop's own thread runs inline instead.
 */
#include "kit/support/main_executor.h"

#include "kit/support/serial_queue.h"

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

TEST(ManualRunLoop, RunsPostedWorkOnlyWhenAskedInOrderIncludingWorkItPosts) {
  ManualRunLoop loop;
  std::vector<std::string> ran;
  loop.post([&] {
    ran.push_back("a");
    // Posted while "a" runs, this goes behind "b", which is already queued by then; runUntilIdle
    // still picks it up in the same call and counts it, hence 3.
    loop.post([&] { ran.push_back("c"); });
  });
  loop.post([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop.pendingCount(), 2u);

  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(loop.runOne());
}

TEST(ManualRunLoop, DelayedWorkRunsWhenTheClockReachesItsDeadline) {
  ManualRunLoop loop;
  const TimePoint start = loop.clock().now();
  std::vector<std::pair<std::string, Duration>> ran;
  // The name is copied into the returned closure because the parameter is gone by the time the
  // loop calls it.
  auto record = [&](std::string name) { return [&, name] { ran.emplace_back(name, loop.clock().now() - start); }; };
  loop.postAfter(milliseconds(100), record("late"));
  loop.postAfter(milliseconds(40), [&] {
    record("early")();
    loop.postAfter(milliseconds(20), record("chained"));
  });
  loop.postAfter(milliseconds(40), record("early-second"));

  EXPECT_EQ(loop.runUntilIdle(), 0u);  // the clock has not moved
  // The clock has to stop at each deadline on the way, not jump to the end: "chained" is posted at
  // 40 ms with a 20 ms delay and must see 60 ms, not 99. "late" is still one millisecond away.
  EXPECT_EQ(loop.runFor(milliseconds(99)), 3u);
  const std::vector<std::pair<std::string, Duration>> expected = {
      {"early", milliseconds(40)}, {"early-second", milliseconds(40)}, {"chained", milliseconds(60)}};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(loop.clock().now() - start, milliseconds(99));

  loop.clock().advance(milliseconds(1));
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  EXPECT_EQ(ran.back(), std::make_pair(std::string("late"), Duration(milliseconds(100))));
}

TEST(ManualRunLoop, TheCreatingThreadIsTheMainThreadAndOthersMayPost) {
  ManualRunLoop loop;
  EXPECT_TRUE(loop.isMainThread());
  bool otherIsMain = true;
  std::thread other([&] {
    otherIsMain = loop.isMainThread();
    loop.post([] {});
  });
  other.join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_EQ(loop.runUntilIdle(), 1u);
}

TEST(ManualRunLoop, SyncOnMainHopsFromAQueueAndRunsInlineOnMain) {
  ManualRunLoop main;
  EXPECT_EQ(syncOnMain(main, [] { return 5; }), 5);  // already on main: no post
  EXPECT_EQ(main.pendingCount(), 0u);

  SerialQueue queue("test.hop");
  std::promise<std::pair<bool, std::string>> hopped;
  queue.async([&] {
    const bool onMain = syncOnMain(main, [&] { return main.isMainThread(); });
    std::string error;
    try {
      // The exception is thrown on the main thread and must come out of the call on the queue's
      // thread. The explicit int is needed since a body that only throws would deduce void.
      syncOnMain(main, []() -> int { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    hopped.set_value({onMain, error});
  });
  // Calling get() at once would deadlock: this thread would wait for the queue while the queue
  // waits for this thread to run its hop.
  auto result = hopped.get_future();
  // The queue waits for the main thread: run it until the hops are answered.
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) main.runOne();
  EXPECT_EQ(result.get(), std::make_pair(true, std::string("refused")));
}

TEST(ManualRunLoop, ABoundedHopThatTheMainThreadDoesNotBeginInTimeNeverRuns) {
  ManualRunLoop main;
  auto ran = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(syncOnMainWithin(main, milliseconds(1), [ran] { return ++*ran; }), 1) << "inline on main";

  // The main thread is busy: the caller gives up, and the work stays undone for good.
  std::optional<int> late = 0;
  // Joining keeps the main thread from pumping for the whole 20 ms, so the hop times out with its
  // work still queued. runUntilIdle then counts that item as run, yet the counter stays at 1.
  std::thread([&] { late = syncOnMainWithin(main, milliseconds(20), [ran] { return ++*ran; }); }).join();
  EXPECT_EQ(late, std::nullopt);
  EXPECT_EQ(main.runUntilIdle(), 1u);
  EXPECT_EQ(*ran, 1);

  // Work the main thread has begun is waited for, however long it takes.
  std::promise<std::optional<int>> answered;
  std::thread caller([&] { answered.set_value(syncOnMainWithin(main, std::chrono::seconds(10), [ran] { return ++*ran; })); });
  auto result = answered.get_future();
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) main.runOne();
  caller.join();
  // One from the inline call and one from this hop; had the abandoned work run as well, this would
  // be 3.
  EXPECT_EQ(result.get(), 2);
}

}  // namespace
}  // namespace kestrova
