#pragma once
// Time for durations, deadlines and timers. Instants come from the continuous clock
// (CLOCK_BOOTTIME: monotonic and counting through suspend); the wall clock is never
// used for durations, nor slept on: a wall clock set back would hold every wait back by
// the size of the step.
//
// Code that measures or schedules takes a `Clock` so tests can drive time with a
// `ManualClock` instead of sleeping. Timed waits go through waitUntil() or sleepUntil()
// over a TimedCondition; over the system clock they sleep in the kernel on a timer of
// the continuous clock (the WaitKernel seam names the clocks, so checks can play a wall
// clock set back or a suspend without sleeping).
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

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

// A thread's place to sleep in a timed wait, made by a WaitKernel for that thread: woken
// by unpark() from any thread, or by an alarm on one of the kernel's clocks.
class Parker {
 public:
  // An instant on a clock named by its id (CLOCK_BOOTTIME, CLOCK_MONOTONIC,
  // CLOCK_REALTIME), in nanoseconds from that clock's origin.
  struct Alarm {
    clockid_t clock;
    Duration at;
  };

  virtual ~Parker() = default;
  // Wakes the parked thread, or makes its next park() return at once. Any thread.
  virtual void unpark() = 0;
  // Blocks the owning thread until it is unparked or, given an alarm, until the alarm's
  // clock reads its instant or later (at once when it already does). May return early.
  virtual void park(std::optional<Alarm> alarm) = 0;
};

// The kernel's side of timed waits: clocks read by id, and a parker for each thread.
// The process's own is systemWaitKernel(); checks put a scripted one behind a clock to
// play wall-clock changes and suspends.
class WaitKernel {
 public:
  virtual ~WaitKernel() = default;
  // The clock's reading in nanoseconds from its origin.
  virtual Duration read(clockid_t clock) const = 0;
  // The calling thread's parker; it lives as long as the thread.
  virtual Parker& parker() = 0;
};

// The kernel itself: CLOCK_* readings, and parkers that sleep in poll() on an eventfd and
// a timerfd of the alarm's clock (a timer of the continuous clock fires at the deadline
// whatever the wall clock does, and at resume when its deadline passed in a suspend).
std::shared_ptr<WaitKernel> systemWaitKernel();

// The clocks a timed wait uses: it sleeps on `sleepsOn` until the deadline and tells
// whether the deadline has come by `checksOn`. Both are the continuous clock; the
// monotonic clock would hold a wait back by a suspend, and the wall clock by any step
// it is set back.
struct WaitClocks {
  clockid_t sleepsOn = CLOCK_BOOTTIME;
  clockid_t checksOn = CLOCK_BOOTTIME;
};

// A condition variable for waits through a Clock: waitUntil() parks on it until a
// notification or the clock's deadline. Used with a std::mutex like
// std::condition_variable; notify_one() wakes every waiter, each re-checks its state.
// Untimed waits take the standard condition variable; timed ones a parker.
class TimedCondition {
 public:
  TimedCondition() = default;
  TimedCondition(const TimedCondition&) = delete;
  TimedCondition& operator=(const TimedCondition&) = delete;

  void notify_all();
  void notify_one() { notify_all(); }
  // Untimed waits. The caller holds `lock`; it is held again on return.
  void wait(std::unique_lock<std::mutex>& lock) { untimed_.wait(lock); }
  template <class Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  // Releases `lock`, parks `parker` (the calling thread's) with `alarm` until a
  // notification or the alarm, and takes `lock` again. A notification that comes after
  // the lock is released is not lost.
  void park(std::unique_lock<std::mutex>& lock, Parker& parker, std::optional<Parker::Alarm> alarm);

 private:
  std::condition_variable untimed_;
  std::mutex mutex_;
  std::vector<Parker*> parked_;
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

  // What waitUntil() does once the deadline lies ahead: parks the caller on `condition`
  // until a notification, or until the deadline may have come. Here: untimed for a clock
  // whose time does not pass by itself, else the time left slept on the continuous clock.
  virtual void park(TimedCondition& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline) const;
};

// A clock read from a WaitKernel, whose waits sleep on the kernel's timers: the system
// clock over systemWaitKernel(), a scripted kernel in checks.
class KernelClock final : public Clock {
 public:
  explicit KernelClock(std::shared_ptr<WaitKernel> kernel, WaitClocks clocks = {});
  TimePoint now() const override;
  void park(TimedCondition& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline) const override;
  const WaitClocks& clocks() const { return clocks_; }

 private:
  std::shared_ptr<WaitKernel> kernel_;
  WaitClocks clocks_;
};

// The process-wide continuous clock (a KernelClock over the system kernel).
std::shared_ptr<Clock> systemClock();

// Waits on `condition` (with `lock` held) until it is notified, or until `clock` may
// have reached `deadline`. Returns early on spurious wake-ups: the caller re-checks
// its state and the deadline. Over a real clock it sleeps until the deadline itself,
// with no wake-up before it: a wall clock set either way does not move it, and one whose
// deadline passed in a suspend ends at resume. Over a manual clock it waits untimed: pair
// it with onAdvance, notifying `condition` under the same mutex.
void waitUntil(const Clock& clock, TimedCondition& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline);

// `now` plus `delay`, saturating at the end of time (so an endless delay never wraps).
TimePoint saturatingDeadline(TimePoint now, Duration delay);

// Blocks the calling thread until `clock` reaches `deadline` (true) or `stop` is
// requested (false, at once when it already was). Over a manual clock it wakes only
// when the clock is advanced or stopped, so tests never sleep.
bool sleepUntil(Clock& clock, TimePoint deadline, const std::stop_token& stop);

// Blocks the calling thread for `delay` on the system clock.
void sleepFor(Duration delay);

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
