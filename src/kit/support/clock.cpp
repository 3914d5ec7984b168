#include "kit/support/clock.h"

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
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return ContinuousClock::now(); }
};
}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

void waitUntil(const Clock& clock, std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline) {
  const Duration remaining = deadline - clock.now();
  if (remaining <= Duration::zero()) return;
  if (!clock.passesByItself()) {
    condition.wait(lock);
    return;
  }
  // The condition variable's monotonic clock stops during a suspend; the wall clock goes
  // on, like the continuous clock, so a deadline that passes while suspended wakes the
  // waiter at resume. A wall clock set forward only wakes it early (the caller checks
  // again); one set back delays it by at most the longest wait.
  constexpr Duration kLongestWait = std::chrono::minutes(10);
  condition.wait_until(lock, std::chrono::system_clock::now() +
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::min(remaining, kLongestWait)));
}

TimePoint saturatingDeadline(TimePoint now, Duration delay) {
  if (delay <= Duration::zero()) return now;
  return (TimePoint::max() - now) > delay ? now + delay : TimePoint::max();
}

bool sleepUntil(Clock& clock, TimePoint deadline, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable wake;
  const auto notify = [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  };
  const ClockSubscription advanced = clock.onAdvance(notify);
  const std::stop_callback stopped(stop, notify);
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    if (clock.now() >= deadline) return true;
    waitUntil(clock, wake, lock, deadline);
  }
  return false;
}

ClockSubscription ManualClock::onAdvance(std::function<void()> listener) {
  std::lock_guard lock(listenersMutex_);
  auto it = listeners_.insert(listeners_.end(), std::move(listener));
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
  while (current < target && !nanoseconds_.compare_exchange_weak(current, target)) {
  }
  notifyListeners();
}

void ManualClock::notifyListeners() {
  std::lock_guard lock(listenersMutex_);
  for (auto& listener : listeners_) listener();
}

}  // namespace kestrova
