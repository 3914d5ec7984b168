/*
 * Reads kernel clocks and puts threads to sleep until a deadline or a notification. On a real
 * clock a timed wait runs from sleepUntil() through waitUntil() and the clock's park() to
 * TimedCondition::park(), which lists the thread's parker, drops the caller's lock and sleeps.
 * notify_all() wakes listed parkers and untimed waiters alike. Wake-ups may come early, so callers
 * loop and check again. A manual clock has no timer: its waiters depend on listeners called after
 * each advance.
 */
#include "kit/support/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace kestrova {

ContinuousClock::time_point ContinuousClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

double toSeconds(Duration duration) { return static_cast<double>(duration.count()) / 1e9; }

Duration durationFromSeconds(double seconds) {
  if (!(seconds > 0)) return Duration::zero();  // NaN and negative
  const double nanoseconds = seconds * 1e9;
  // The largest double below 2^63 keeps the conversion defined.
  constexpr double kLimit = 9.2233720368547748e18;
  if (nanoseconds >= kLimit) return Duration::max();
  return Duration(static_cast<Duration::rep>(nanoseconds));
}

ClockSubscription& ClockSubscription::operator=(ClockSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void ClockSubscription::reset() {
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

ClockSubscription Clock::onAdvance(std::function<void()>) { return ClockSubscription(); }

namespace {

timespec toTimespec(Duration at) {
  // An instant at or before the origin still fires: a zero instant would disarm the timer.
  if (at <= Duration::zero()) return timespec{0, 1};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((at - seconds).count())};
}

// A thread's eventfd, and one timerfd per clock it has slept on. Without an eventfd (the
// process is out of descriptors) it checks for a wake-up every 10 ms; without a timerfd
// it polls with a timeout measured on the alarm's clock, again and again until the alarm.
class SystemParker final : public Parker {
 public:
  SystemParker() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SystemParker() override {
    if (event_ >= 0) ::close(event_);
    for (const auto& [clock, fd] : timers_) ::close(fd);
  }
  SystemParker(const SystemParker&) = delete;
  SystemParker& operator=(const SystemParker&) = delete;

  void unpark() override {
    // Set before the write: a park() that starts later sees the flag and skips poll(), while one
    // already polling is woken by the eventfd.
    woken_.store(true, std::memory_order_release);
    if (event_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event_, &one, sizeof one);
  }

  void park(std::optional<Alarm> alarm) override {
    if (!woken_.exchange(false, std::memory_order_acq_rel)) {
      pollfd fds[2] = {{event_, POLLIN, 0}, {-1, POLLIN, 0}};
      int timeout = event_ < 0 ? 10 : -1;
      if (alarm) {
        fds[1].fd = armed(*alarm);
        // poll() must then do the timing itself. Without an eventfd, an alarm 3 ms off gives 3 and
        // one 40 ms off gives 10; with an eventfd the latter gives 40.
        if (fds[1].fd < 0) timeout = std::min(timeout < 0 ? kForever : timeout, millisecondsUntil(*alarm));
      }
      // EINTR and the like return early, as a park may.
      ::poll(fds, 2, timeout);
      woken_.store(false, std::memory_order_release);
    }
    drain();
  }

 private:
  static constexpr int kForever = std::numeric_limits<int>::max();

  void drain() {
    if (event_ < 0) return;
    std::uint64_t count = 0;
    // A read resets the eventfd's counter; left readable, it would end the next poll() at once.
    // Being non-blocking, the read returns even when nothing was written.
    [[maybe_unused]] const ssize_t got = ::read(event_, &count, sizeof count);
  }

  // The clock's timerfd set to fire at the alarm, or -1 when none can be made.
  int armed(const Alarm& alarm) {
    int fd = -1;
    for (const auto& [clock, timer] : timers_) {
      if (clock == alarm.clock) fd = timer;
    }
    if (fd < 0) {
      fd = ::timerfd_create(alarm.clock, TFD_CLOEXEC | TFD_NONBLOCK);
      if (fd < 0) return -1;
      timers_.emplace_back(alarm.clock, fd);
    }
    itimerspec spec{};
    spec.it_value = toTimespec(alarm.at);
    // Setting the timer also clears an expiry that was never read.
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return -1;
    return fd;
  }

  static int millisecondsUntil(const Alarm& alarm) {
    timespec now{};
    ::clock_gettime(alarm.clock, &now);
    const Duration left = alarm.at - (std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    if (left <= Duration::zero()) return 0;
    // Rounded up: 0.4 ms becomes 1, where rounding down would give 0 and make the caller spin
    // until the alarm.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(milliseconds, kForever));
  }

  const int event_;
  std::atomic<bool> woken_ = false;
  std::vector<std::pair<clockid_t, int>> timers_;
};

class SystemWaitKernel final : public WaitKernel {
 public:
  Duration read(clockid_t clock) const override {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  Parker& parker() override {
    thread_local SystemParker parker;
    return parker;
  }
};

// Waits left this far off or further are parked untimed: no timer reaches that far.
constexpr Duration kEndless = std::chrono::hours(24 * 365 * 100);

}  // namespace

std::shared_ptr<WaitKernel> systemWaitKernel() {
  static const std::shared_ptr<WaitKernel> kernel = std::make_shared<SystemWaitKernel>();
  return kernel;
}

void TimedCondition::notify_all() {
  untimed_.notify_all();
  std::lock_guard lock(mutex_);
  // Under the lock: a parked thread cannot leave (and end) while it is being woken.
  for (Parker* parker : parked_) parker->unpark();
  parked_.clear();
}

void TimedCondition::park(std::unique_lock<std::mutex>& lock, Parker& parker, std::optional<Parker::Alarm> alarm) {
  {
    std::lock_guard inner(mutex_);
    // Listed before the caller's lock is released, so a notifier that then takes that lock finds
    // this parker.
    parked_.push_back(&parker);
  }
  lock.unlock();
  parker.park(alarm);
  {
    std::lock_guard inner(mutex_);
    // After an alarm or an early return the parker is still listed; it may end with its thread, so
    // no pointer to it may stay behind.
    std::erase(parked_, &parker);
  }
  // Taken after the inner mutex is released: a notifier may hold this lock while it waits for that
  // mutex, and the opposite order could deadlock.
  lock.lock();
}

void Clock::park(TimedCondition& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline) const {
  if (!passesByItself()) {
    condition.wait(lock);
    return;
  }
  const Duration left = deadline - now();
  const auto kernel = systemWaitKernel();
  std::optional<Parker::Alarm> alarm;
  // Carries the time left over to the continuous clock: with 5 s left and that clock at 900 s, the
  // alarm is set at 905 s.
  if (left < kEndless) alarm = Parker::Alarm{CLOCK_BOOTTIME, kernel->read(CLOCK_BOOTTIME) + left};
  condition.park(lock, kernel->parker(), alarm);
}

KernelClock::KernelClock(std::shared_ptr<WaitKernel> kernel, WaitClocks clocks)
    : kernel_(std::move(kernel)), clocks_(clocks) {}

TimePoint KernelClock::now() const { return TimePoint(kernel_->read(clocks_.checksOn)); }

void KernelClock::park(TimedCondition& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline) const {
  std::optional<Parker::Alarm> alarm;
  if (clocks_.sleepsOn == clocks_.checksOn) {
    // On one clock the deadline is itself the alarm, with no second reading to add delay.
    if (deadline.time_since_epoch() < kEndless) alarm = Parker::Alarm{clocks_.sleepsOn, deadline.time_since_epoch()};
  } else if (const Duration left = deadline - now(); left < kEndless) {
    alarm = Parker::Alarm{clocks_.sleepsOn, kernel_->read(clocks_.sleepsOn) + left};
  }
  condition.park(lock, kernel_->parker(), alarm);
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<KernelClock>(systemWaitKernel());
  return clock;
}

void waitUntil(const Clock& clock, TimedCondition& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline) {
  if (clock.now() >= deadline) return;
  clock.park(condition, lock, deadline);
}

TimePoint saturatingDeadline(TimePoint now, Duration delay) {
  if (delay <= Duration::zero()) return now;
  // Compares by subtraction, since now + delay could overflow: 5 ns before the maximum, a delay of
  // 10 ns gives the maximum.
  return (TimePoint::max() - now) > delay ? now + delay : TimePoint::max();
}

bool sleepUntil(Clock& clock, TimePoint deadline, const std::stop_token& stop) {
  std::mutex mutex;
  TimedCondition wake;
  // Locks the mutex the loop holds while it checks, so a notification cannot fall between the
  // check and the wait and be lost.
  const auto notify = [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  };
  const ClockSubscription advanced = clock.onAdvance(notify);
  // Registered before the mutex is locked: if a stop was already requested, the constructor runs
  // notify on this thread, which would deadlock. On return the lock is released first too, so the
  // destructor can wait out a callback in progress.
  const std::stop_callback stopped(stop, notify);
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    if (clock.now() >= deadline) return true;
    waitUntil(clock, wake, lock, deadline);
  }
  return false;
}

void sleepFor(Duration delay) {
  Clock& clock = *systemClock();
  sleepUntil(clock, saturatingDeadline(clock.now(), delay), {});
}

ClockSubscription ManualClock::onAdvance(std::function<void()> listener) {
  std::lock_guard lock(listenersMutex_);
  auto it = listeners_.insert(listeners_.end(), std::move(listener));
  // The list keeps this iterator valid while others come and go. Erasing takes the mutex held
  // during a round of calls, so it waits for that round to finish.
  return ClockSubscription([this, it] {
    std::lock_guard inner(listenersMutex_);
    listeners_.erase(it);
  });
}

void ManualClock::advance(Duration step) {
  if (step > Duration::zero()) nanoseconds_.fetch_add(step.count());
  notifyListeners();
}

void ManualClock::advanceTo(TimePoint instant) {
  std::int64_t current = nanoseconds_.load();
  const std::int64_t target = instant.time_since_epoch().count();
  // A failed exchange reloads current, so if another thread has moved time past the target the
  // loop ends and time does not go back.
  while (current < target && !nanoseconds_.compare_exchange_weak(current, target)) {
  }
  notifyListeners();
}

void ManualClock::notifyListeners() {
  std::lock_guard lock(listenersMutex_);
  for (auto& listener : listeners_) listener();
}

}  // namespace kestrova
