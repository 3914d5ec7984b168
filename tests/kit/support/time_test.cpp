/*
 * Exercises clocks, waits on them, thread names and stored dates. ManualClock moves when told,
 * which makes its waits exact; one test waits on the real clock. For KernelClock under suspends
 * and wall-clock changes, ScriptedKernel replaces the kernel: sleepUntil() parks on it, park()
 * works out when the alarm would fire and jumps there, and elapsed() tells how long the wait took.
 * That test needs no second thread and sits through no real waiting.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kit/support/clock.h"
#include "kit/support/reference_date.h"
#include "kit/support/thread_name.h"

namespace kestrova {
namespace {

TEST(Clock, SystemClockNeverGoesBackAndManualClockMovesOnlyForward) {
  auto clock = systemClock();
  const TimePoint a = clock->now();
  const TimePoint b = clock->now();
  EXPECT_LE(a, b);
  EXPECT_TRUE(clock->passesByItself());

  ManualClock manual;
  const TimePoint start = manual.now();
  manual.advance(std::chrono::seconds(2));
  manual.advance(std::chrono::seconds(-5));
  manual.advanceTo(start);
  EXPECT_EQ(manual.now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(manual.passesByItself());

  int woken = 0;
  {
    // The callback lives as long as this handle, so the second 1 ms step, after the scope, leaves
    // woken at 1.
    auto subscription = manual.onAdvance([&] { ++woken; });
    manual.advance(std::chrono::milliseconds(1));
  }
  manual.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(woken, 1);
}

TEST(Clock, SecondsConvertWithoutUndefinedResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    Duration expected;
  };
  // Converting a double that an integer type cannot hold is undefined in C++, so such input needs
  // a result of its own: NaN and negatives give zero, infinity and 1e300 the maximum.
  const Case cases[] = {
      {1.5, std::chrono::milliseconds(1500)}, {0.0, Duration::zero()},  {-3.0, Duration::zero()},
      {nan, Duration::zero()},                {inf, Duration::max()},   {1e300, Duration::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(durationFromSeconds(c.seconds), c.expected) << c.seconds;
  EXPECT_DOUBLE_EQ(toSeconds(std::chrono::milliseconds(250)), 0.25);
}

TEST(Clock, SleepUntilEndsAtTheDeadlineOrOnStop) {
  ManualClock clock;
  const TimePoint deadline = clock.now() + std::chrono::milliseconds(150);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(sleepUntil(clock, deadline, stopped.get_token()));
  EXPECT_TRUE(sleepUntil(clock, clock.now(), {}));

  std::atomic<bool> reached = false;
  std::thread sleeper([&] { reached = sleepUntil(clock, deadline, {}); });
  clock.advance(std::chrono::milliseconds(149));
  clock.advanceTo(deadline);
  sleeper.join();
  EXPECT_TRUE(reached);

  std::stop_source stop;
  // Starts true so that the false below has to come from the call; the clock stands still, so the
  // stop is the one way out.
  std::atomic<bool> result = true;
  std::thread cancelled([&] { result = sleepUntil(clock, clock.now() + std::chrono::hours(1), stop.get_token()); });
  stop.request_stop();
  cancelled.join();
  EXPECT_FALSE(result);
}

// The kernel's clocks over one line of real time, with what a machine meets on it: the
// wall clock set by some amount, a suspend of some length. Parking moves time on to the
// instant the kernel would fire the alarm: at once when its clock has reached it (a wall
// clock set past it too), never while suspended, at resume when it passed meanwhile.
class ScriptedKernel final : public WaitKernel, public Parker {
 public:
  struct Change {
    enum class Kind { setWall, suspend };
    Duration at;
    Kind kind;
    Duration amount;  // the step of the wall clock, or the suspend's length
  };

  explicit ScriptedKernel(std::vector<Change> changes) : changes_(std::move(changes)) {}
  // Real time since the start.
  Duration elapsed() const { return elapsed_; }

  Duration read(clockid_t clock) const override { return readAt(clock, elapsed_); }
  Parker& parker() override { return *this; }
  void unpark() override { unparked_ = true; }
  void park(std::optional<Alarm> alarm) override {
    // An earlier unpark is used up here: this park returns without moving time, and the next one
    // waits again.
    if (std::exchange(unparked_, false)) return;
    if (!alarm) {
      ADD_FAILURE() << "parked with no alarm";
      elapsed_ = kHorizon;
      return;
    }
    elapsed_ = firing(*alarm);
  }

 private:
  static constexpr Duration kHorizon = std::chrono::hours(24 * 365 * 3);
  // The starting readings differ widely, so an alarm meant for one clock but set on the other
  // would fire far off its time.
  static constexpr Duration kBoot = std::chrono::seconds(1000);
  static constexpr Duration kWall = std::chrono::seconds(1'700'000'000);

  bool suspendedAt(Duration t) const {
    return std::ranges::any_of(changes_, [&](const Change& c) {
      // The end is excluded: a suspend at 30 s for 600 s covers 629 s but not 630 s, when alarms
      // can fire again.
      return c.kind == Change::Kind::suspend && c.at <= t && t < c.at + c.amount;
    });
  }
  Duration readAt(clockid_t clock, Duration t) const {
    Duration value = t;
    for (const Change& c : changes_) {
      // Takes off the part of the suspend that has passed by t. With 600 s from 30 s on, t = 100 s
      // takes off 70 and reads 1030 s, and t = 700 s takes off 600 and reads 1100 s.
      if (c.kind == Change::Kind::suspend && clock == CLOCK_MONOTONIC) value -= std::clamp(t - c.at, Duration::zero(), c.amount);
      if (c.kind == Change::Kind::setWall && clock == CLOCK_REALTIME && c.at <= t) value += c.amount;
    }
    return (clock == CLOCK_REALTIME ? kWall : kBoot) + value;
  }
  // Between two changes every clock runs at the rate of real time (the monotonic one
  // stands in a suspend).
  Duration firing(const Alarm& alarm) const {
    std::vector<Duration> bounds{kHorizon};
    for (const Change& c : changes_) bounds.insert(bounds.end(), {c.at, c.at + c.amount});
    std::ranges::sort(bounds);
    // Walks from bound to bound. For an alarm at 1060 s on a clock that counts suspends, and a
    // suspend of 600 s at 30 s, the 60 s to go do not fit before 30 s, the suspended stretch is
    // skipped, and at 630 s the reading is 1630 s, so 630 s is returned.
    for (Duration t = elapsed_;;) {
      const Duration next = *std::ranges::upper_bound(bounds, t);
      if (!suspendedAt(t)) {
        const Duration value = readAt(alarm.clock, t);
        if (value >= alarm.at) return t;
        // An alarm due exactly at next is left to the following round, because the clock may be
        // set at that instant.
        if (t + (alarm.at - value) < next) return t + (alarm.at - value);
      }
      if (next >= kHorizon) {
        ADD_FAILURE() << "the alarm never fires";
        return kHorizon;
      }
      t = next;
    }
  }

  std::vector<Change> changes_;
  Duration elapsed_{};
  bool unparked_ = false;
};

TEST(Clock, AWaitEndsOnTimeWhateverTheWallClockDoesAndAtResumeAfterASuspend) {
  using namespace std::chrono_literals;
  using Kind = ScriptedKernel::Change::Kind;
  const auto* system = dynamic_cast<const KernelClock*>(systemClock().get());
  ASSERT_NE(system, nullptr);
  const Duration year = std::chrono::hours(24 * 365);
  struct Case {
    const char* name;
    std::vector<ScriptedKernel::Change> changes;
    // A suspend that covers the deadline ends at 30 + 600 = 630 s, and the wait then has 1 s of
    // leeway.
    Duration earliest, latest;  // when the wait of 60 s may end, in real time
  };
  const Case cases[] = {
      {"nothing happens", {}, 60s, 60s},
      {"wall clock set back an hour", {{10s, Kind::setWall, -1h}}, 60s, 60s},
      {"wall clock set forward an hour", {{10s, Kind::setWall, 1h}}, 60s, 60s},
      {"wall clock set a year forward and back", {{10s, Kind::setWall, year}, {20s, Kind::setWall, -year}}, 60s, 60s},
      {"deadline passes in a suspend", {{30s, Kind::suspend, 10min}}, 630s, 631s},
      {"wall clock set back at resume", {{30s, Kind::suspend, 10min}, {630s, Kind::setWall, -1h}}, 630s, 631s},
      {"a suspend counts towards the wait", {{10s, Kind::suspend, 20s}}, 60s, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kernel = std::make_shared<ScriptedKernel>(c.changes);
    KernelClock clock(kernel, system->clocks());
    // A wall-clock alarm can go off at 10 s when that clock is set forward, so a wake-up alone
    // must not end the wait before the deadline.
    EXPECT_TRUE(sleepUntil(clock, clock.now() + 60s, {}));
    EXPECT_GE(kernel->elapsed(), c.earliest) << "ended early";
    EXPECT_LE(kernel->elapsed(), c.latest) << "ended late";
  }
}

TEST(Clock, ASystemClockWaitLastsUntilItsDeadlineUnlessNotified) {
  const auto clock = systemClock();
  std::mutex mutex;
  TimedCondition condition;
  std::unique_lock lock(mutex);
  const TimePoint deadline = clock->now() + std::chrono::milliseconds(20);
  while (clock->now() < deadline) waitUntil(*clock, condition, lock, deadline);

  bool told = false;
  std::thread teller([&] {
    // The test thread holds the mutex until its wait releases it, so the notification cannot slip
    // in between its check of told and the wait.
    std::lock_guard held(mutex);
    told = true;
    condition.notify_one();
  });
  const TimePoint later = clock->now() + std::chrono::hours(1);
  while (!told) waitUntil(*clock, condition, lock, later);
  lock.unlock();
  teller.join();
  EXPECT_LT(clock->now(), later);
}

TEST(Clock, ADeadlineSaturatesAtTheEndOfTime) {
  const TimePoint now = ManualClock().now();
  EXPECT_EQ(saturatingDeadline(now, Duration::max()), TimePoint::max());
  // One second is left before the end, so adding two would overflow.
  EXPECT_EQ(saturatingDeadline(TimePoint::max() - std::chrono::seconds(1), std::chrono::seconds(2)), TimePoint::max());
  EXPECT_EQ(saturatingDeadline(now, std::chrono::seconds(-5)), now);
  EXPECT_EQ(saturatingDeadline(now, std::chrono::seconds(5)), now + std::chrono::seconds(5));
}

// Leading dotted parts are dropped until the rest fits: "kestrova.eventtap" has 17 bytes, so
// "eventtap" remains. A name without dots is cut at 15 bytes, but between characters: six bytes
// plus four two-byte letters make 14, and a fifth would end at 16.
TEST(ThreadName, FitsFifteenBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"com.tarq.kestrova.engine", "kestrova.engine"},
      {"com.tarq.kestrova.eventtap", "eventtap"},
      {"com.tarq.kestrova.maintenance", "maintenance"},
      {"short", "short"},
      {"averyveryverylongname", "averyveryverylo"},
      {"a.", "a."},
      {"model-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "model-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(shortThreadName(name), expected) << name;
}

TEST(ReferenceDate, StoredDatesCountFromTwoThousandOne) {
  using std::chrono::system_clock;
  const auto unix = [](double seconds) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  // 2001-01-01T00:00:00Z is 0; the Unix epoch lies before it.
  EXPECT_EQ(secondsSinceReferenceDate(unix(978307200)), 0);
  EXPECT_EQ(secondsSinceReferenceDate(system_clock::time_point{}), -978307200.0);
  EXPECT_EQ(dateFromSecondsSinceReferenceDate(-978307200.0), system_clock::time_point{});
  // Sub-second parts survive the round trip.
  const auto date = unix(978307200) + std::chrono::seconds(750'000'000) + std::chrono::milliseconds(125);
  // 0.125 is a power of two, so the double holds the sum exactly and plain equality works.
  EXPECT_EQ(secondsSinceReferenceDate(date), 750'000'000.125);
  EXPECT_EQ(dateFromSecondsSinceReferenceDate(750'000'000.125), date);
  // Numbers no date can stand for give none.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12, -1e12})
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrova
