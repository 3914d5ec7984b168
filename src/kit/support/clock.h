#pragma once
// Time for durations, deadlines and timers. Instants come from the continuous clock
// (CLOCK_BOOTTIME: monotonic and counting through suspend); the wall clock is never
// used for durations.
//
// Code that measures or schedules takes a `Clock` so tests can drive time with a
// `ManualClock` instead of sleeping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace kestrova {

// A std::chrono clock over CLOCK_BOOTTIME, in nanoseconds.
struct ContinuousClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ContinuousClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using TimePoint = ContinuousClock::time_point;
using Duration = std::chrono::nanoseconds;

// Seconds as a double (the unit configuration and logs use) and back. Converting
// from seconds, NaN and negative values give zero and huge values saturate.
double toSeconds(Duration duration);
Duration durationFromSeconds(double seconds);

// Unregisters a clock listener when destroyed. Move-only; empty when default-made.
// The clock must outlive the subscription.
class ClockSubscription {
 public:
  ClockSubscription() = default;
  explicit ClockSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ClockSubscription(ClockSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  ClockSubscription& operator=(ClockSubscription&& other) noexcept;
  ClockSubscription(const ClockSubscription&) = delete;
  ClockSubscription& operator=(const ClockSubscription&) = delete;
  ~ClockSubscription() { reset(); }
  // Unregisters now; once this returns the listener is never called again.
  void reset();

 private:
  std::function<void()> cancel_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  // True when time passes by itself, so a waiter must use a timed wait. A manual
  // clock returns false: its waiters sleep until the clock is advanced.
  virtual bool passesByItself() const { return true; }

  // Calls `listener` after each jump of a clock whose time does not pass by itself
  // (ManualClock::advance), on the advancing thread. Real clocks never call it. The
  // listener must be quick and must not subscribe or unsubscribe.
  [[nodiscard]] virtual ClockSubscription onAdvance(std::function<void()> listener);
};

// The process-wide continuous clock.
std::shared_ptr<Clock> systemClock();

// Waits on `condition` (with `lock` held) until it is notified, or until `clock` may
// have reached `deadline`. Returns early on spurious wake-ups: the caller re-checks
// its state and the deadline. Over a real clock it sleeps until the deadline itself,
// with no wake-up before it, and a suspend does not push the deadline back. Over a
// manual clock it waits untimed: pair it with onAdvance, notifying `condition` under
// the same mutex.
void waitUntil(const Clock& clock, std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline);

// `now` plus `delay`, saturating at the end of time (so an endless delay never wraps).
TimePoint saturatingDeadline(TimePoint now, Duration delay);

// Blocks the calling thread until `clock` reaches `deadline` (true) or `stop` is
// requested (false, at once when it already was). Over a manual clock it wakes only
// when the clock is advanced or stopped, so tests never sleep.
bool sleepUntil(Clock& clock, TimePoint deadline, const std::stop_token& stop);

// A clock for tests: time moves only when advance() is called. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts an hour after the clock's origin, so "now minus a little" stays positive.
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1))) : nanoseconds_(start.time_since_epoch().count()) {}

  TimePoint now() const override { return TimePoint(Duration(nanoseconds_.load())); }
  bool passesByItself() const override { return false; }
  [[nodiscard]] ClockSubscription onAdvance(std::function<void()> listener) override;

  // Moves time forward (a negative step is ignored) and wakes every listener.
  void advance(Duration step);
  // Moves time to `instant` when it lies ahead, and wakes every listener.
  void advanceTo(TimePoint instant);

 private:
  void notifyListeners();

  std::atomic<std::int64_t> nanoseconds_;
  std::mutex listenersMutex_;
  std::list<std::function<void()>> listeners_;
};

}  // namespace kestrova
