#include <atomic>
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
  std::atomic<bool> result = true;
  std::thread cancelled([&] { result = sleepUntil(clock, clock.now() + std::chrono::hours(1), stop.get_token()); });
  stop.request_stop();
  cancelled.join();
  EXPECT_FALSE(result);
}

TEST(Clock, ADeadlineSaturatesAtTheEndOfTime) {
  const TimePoint now = ManualClock().now();
  EXPECT_EQ(saturatingDeadline(now, Duration::max()), TimePoint::max());
  EXPECT_EQ(saturatingDeadline(TimePoint::max() - std::chrono::seconds(1), std::chrono::seconds(2)), TimePoint::max());
  EXPECT_EQ(saturatingDeadline(now, std::chrono::seconds(-5)), now);
  EXPECT_EQ(saturatingDeadline(now, std::chrono::seconds(5)), now + std::chrono::seconds(5));
}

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
  EXPECT_EQ(secondsSinceReferenceDate(date), 750'000'000.125);
  EXPECT_EQ(dateFromSecondsSinceReferenceDate(750'000'000.125), date);
  // Numbers no date can stand for give none.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12, -1e12})
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrova
