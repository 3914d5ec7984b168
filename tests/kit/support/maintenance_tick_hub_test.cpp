/*
 * Checks that one periodic clock serves all started subscriptions, beginning with the first and
 * cancelled with the last. The hub receives its scheduler as a function, so the first tests inject
 * a fake that stores the tick callback and fire beats by hand. The later ones call the default
 * scheduler directly on a manual clock: they advance the clock, wait until the tick is recorded
 * under a lock, and only then advance again.
 */
#include "kit/support/maintenance_tick_hub.h"

#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

// Records every clock start and stop and lets the test deliver ticks by hand.
struct FakeScheduler {
  std::mutex mutex;
  int starts = 0;
  int cancels = 0;
  std::vector<double> cadences;
  MaintenanceTickHub::Tick tick;
  // An optional hook that lets a test act while the hub is still inside its call to the scheduler.
  std::function<void()> duringStart;

  MaintenanceTickHub::Scheduler scheduler() {
    return [this](double cadence, MaintenanceTickHub::Tick t) {
      // Runs before the lock is taken, so a hook that blocks does not hold up another thread that
      // needs the mutex.
      if (duringStart) duringStart();
      std::lock_guard lock(mutex);
      ++starts;
      cadences.push_back(cadence);
      tick = std::move(t);
      // The cancel function keeps a pointer to this fake, so the fake must outlive the hub; the
      // tests declare it first and it is therefore destroyed last.
      return [this] {
        std::lock_guard lock(mutex);
        ++cancels;
      };
    };
  }
};

TEST(MaintenanceTickHub, OneClockForAllSubscribers) {
  testing::ScopedLogCapture capture;
  FakeScheduler fake;
  auto hub = MaintenanceTickHub::make(60, fake.scheduler());
  auto first = hub->subscription();
  auto second = hub->subscription();
  std::vector<std::string> calls;
  EXPECT_TRUE(first->start([&](TimePoint) { calls.push_back("first"); }));
  EXPECT_TRUE(second->start([&](TimePoint) { calls.push_back("second"); }));
  EXPECT_EQ(fake.starts, 1);
  EXPECT_EQ(fake.cadences, std::vector<double>{60});
  fake.tick(TimePoint{});
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  first->stop();
  EXPECT_TRUE(hub->isClockRunning());
  second->stop();
  // A repeated stop must not cancel the clock again: the count below stays at 1.
  second->stop();
  EXPECT_FALSE(hub->isClockRunning());
  EXPECT_EQ(fake.cancels, 1);
  EXPECT_EQ(capture->messages("app"),
            (std::vector<std::string>{"shared maintenance clock started cadence=60.000000s",
                                      "shared maintenance clock stopped (no subscribers)"}));
}

TEST(MaintenanceTickHub, RestartReplacesTheHandlerAndStopOfIdleDoesNothing) {
  testing::ScopedLogCapture capture;
  FakeScheduler fake;
  auto hub = MaintenanceTickHub::make(1, fake.scheduler());
  auto subscription = hub->subscription();
  subscription->stop();
  int a = 0, b = 0;
  subscription->start([&](TimePoint) { ++a; });
  // Starting the same subscription again swaps its handler and does not register a second one.
  // Were both kept, the tick would raise a as well as b.
  subscription->start([&](TimePoint) { ++b; });
  EXPECT_EQ(hub->subscriberCount(), 1u);
  fake.tick(TimePoint{});
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(MaintenanceTickHub, ReleasingAStartedSubscriptionUnregistersIt) {
  testing::ScopedLogCapture capture;
  FakeScheduler fake;
  auto hub = MaintenanceTickHub::make(1, fake.scheduler());
  {
    // The test holds no other handle to this subscription, so leaving the scope without a stop()
    // call has to unregister it and, as it was the last, end the clock.
    auto subscription = hub->subscription();
    subscription->start([](TimePoint) {});
    EXPECT_TRUE(hub->isClockRunning());
  }
  EXPECT_EQ(hub->subscriberCount(), 0u);
  EXPECT_FALSE(hub->isClockRunning());
}

TEST(MaintenanceTickHub, StopDuringStartMakesTheStartFail) {
  testing::ScopedLogCapture capture;
  FakeScheduler fake;
  auto hub = MaintenanceTickHub::make(1, fake.scheduler());
  auto subscription = hub->subscription();
  // Two promises force the order: start() enters the scheduler, stop() runs to its end on the
  // other thread, then start() goes on. This also means stop() may not wait for a start under way,
  // or both threads would hang.
  std::promise<void> inScheduler, stopSent;
  fake.duringStart = [&] {
    inScheduler.set_value();
    stopSent.get_future().wait();
  };
  std::thread stopper([&] {
    inScheduler.get_future().wait();
    subscription->stop();
    stopSent.set_value();
  });
  // By the time the scheduler returns, the subscription has been stopped, so the clock just
  // created has no user: it is cancelled at once, giving one start and one cancel.
  EXPECT_FALSE(subscription->start([](TimePoint) {}));
  stopper.join();
  EXPECT_EQ(hub->subscriberCount(), 0u);
  EXPECT_FALSE(hub->isClockRunning());
  EXPECT_EQ(fake.starts, 1);
  EXPECT_EQ(fake.cancels, 1);
}

TEST(MaintenanceTickHub, CadenceIsClamped) {
  // NaN is listed because it compares false with any bound and can slip through a plain range
  // check. 0.0155 must come back unrounded; cutting to whole milliseconds is left to the
  // scheduler.
  const struct {
    double given;
    double expected;
  } cases[] = {{0.001, 0.01}, {std::nan(""), 0.01}, {-5, 0.01}, {0.0155, 0.0155}, {60, 60}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(MaintenanceTickHub::make(c.given)->cadence(), c.expected) << c.given;
}

// The default scheduler on a manual clock, with every tick's time recorded.
struct RecordedTicks {
  // Must stay above start, whose initializer reads it: members are initialized in the order they
  // are declared.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  TimePoint start = clock->now();
  std::mutex mutex;
  std::condition_variable ticked;
  std::vector<TimePoint> ticks;
  MaintenanceTickHub::Cancel cancel;

  explicit RecordedTicks(double cadence) {
    // Assigned in the constructor body, when the mutex, condition and vector that a tick uses
    // already exist.
    cancel = MaintenanceTickHub::dispatchScheduler(cadence, [this](TimePoint at) {
      std::lock_guard lock(mutex);
      ticks.push_back(at);
      ticked.notify_all();
    }, clock);
  }
  // Runs before the members are destroyed, so they are still there for a tick under way. Tests
  // also call cancel themselves, so it has to bear a second call.
  ~RecordedTicks() { cancel(); }
  bool waitForTicks(size_t count) {
    std::unique_lock lock(mutex);
    // The ten seconds are real time, not the manual clock's, and only bound a failing run; on a
    // timeout the result is false.
    return ticked.wait_for(lock, std::chrono::seconds(10), [&] { return ticks.size() >= count; });
  }
  // Times since the start.
  std::vector<Duration> offsets() {
    std::lock_guard lock(mutex);
    std::vector<Duration> result;
    for (TimePoint at : ticks) result.push_back(at - start);
    return result;
  }
};

TEST(MaintenanceTickHub, DefaultSchedulerTicksEveryWholeMillisecondOnTheManualClock) {
  RecordedTicks recorded(0.0155);
  recorded.clock->advance(std::chrono::milliseconds(14));
  recorded.clock->advance(std::chrono::milliseconds(1));
  // Waiting between advances keeps the beats apart; two advances in a row could be seen as one gap
  // and give a single tick. The period of 15.5 ms is cut to 15, so beats fall at 15 and 30.
  ASSERT_TRUE(recorded.waitForTicks(1));
  recorded.clock->advance(std::chrono::milliseconds(15));
  ASSERT_TRUE(recorded.waitForTicks(2));
  recorded.cancel();
  EXPECT_EQ(recorded.offsets(), (std::vector<Duration>{std::chrono::milliseconds(15), std::chrono::milliseconds(30)}));
}

TEST(MaintenanceTickHub, InfiniteCadenceTicksAtTheLongestInterval) {
  auto clock = std::make_shared<ManualClock>();
  std::promise<TimePoint> firstTick;
  auto cancel = MaintenanceTickHub::dispatchScheduler(
      std::numeric_limits<double>::infinity(), [&, once = true](TimePoint at) mutable {
        // Only the first tick may set the promise, since a second set_value would throw.
        if (std::exchange(once, false)) firstTick.set_value(at);
      },
      clock);
  const auto longest = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(MaintenanceTickHub::kMaximumCadence));
  const TimePoint start = clock->now();
  // Stops one millisecond short, so that a shorter interval would show as an earlier tick time in
  // the comparison below.
  clock->advance(longest - std::chrono::milliseconds(1));
  clock->advance(std::chrono::milliseconds(1));
  auto ticked = firstTick.get_future();
  ASSERT_EQ(ticked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ticked.get() - start, longest);
  cancel();
  cancel();
}

// After a suspend or a stalled handler the missed beats are not made up: one tick for
// the whole gap, then the beat resumes on the grid laid when the clock started.
TEST(MaintenanceTickHub, MissedBeatsGiveOneTickAndTheGridHolds) {
  using std::chrono::milliseconds;
  RecordedTicks recorded(0.010);
  recorded.clock->advance(milliseconds(105));  // ten beats and a half
  ASSERT_TRUE(recorded.waitForTicks(1));
  recorded.clock->advance(milliseconds(5));  // the eleventh beat
  ASSERT_TRUE(recorded.waitForTicks(2));
  recorded.clock->advance(milliseconds(10));
  ASSERT_TRUE(recorded.waitForTicks(3));
  recorded.cancel();
  // The first tick carries the clock's time on delivery, 105, not the 100 of the last missed beat.
  // If the next beat were counted from that tick it would be due at 115, and the wait at 110 would
  // fail.
  EXPECT_EQ(recorded.offsets(), (std::vector<Duration>{milliseconds(105), milliseconds(110), milliseconds(120)}));
}

}  // namespace
}  // namespace kestrova
