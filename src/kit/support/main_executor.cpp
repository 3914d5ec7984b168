/*
 * Keeps ready work in a queue and delayed work in a map ordered by deadline and then sequence, and
 * runs either only when a caller asks. Each step moves due work behind what is already ready, then
 * takes the front piece and calls it with the mutex released, so that work can post more. Running
 * for a duration repeats those steps at one deadline after another until the end time.
 */
#include "kit/support/main_executor.h"

namespace kestrova {

ManualRunLoop::ManualRunLoop(std::shared_ptr<ManualClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<ManualClock>()), mainThread_(std::this_thread::get_id()) {}

void ManualRunLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(work));
}

void ManualRunLoop::postAfter(Duration delay, std::function<void()> work) {
  if (delay < Duration::zero()) delay = Duration::zero();
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_->now();
  // Compares by subtraction because now + delay could overflow; a delay too long to represent gets
  // the latest time point instead.
  const TimePoint deadline = (TimePoint::max() - now) > delay ? now + delay : TimePoint::max();
  delayed_.emplace(std::make_pair(deadline, sequence_++), std::move(work));
}

void ManualRunLoop::promoteDueLocked(TimePoint now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

bool ManualRunLoop::runOne() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    promoteDueLocked(clock_->now());
    if (ready_.empty()) return false;
    work = std::move(ready_.front());
    ready_.pop_front();
  }
  if (work) work();
  return true;
}

std::size_t ManualRunLoop::runUntilIdle() {
  std::size_t count = 0;
  while (runOne()) ++count;
  return count;
}

std::size_t ManualRunLoop::runFor(Duration duration) {
  if (duration < Duration::zero()) duration = Duration::zero();
  const TimePoint now = clock_->now();
  const TimePoint end = (TimePoint::max() - now) > duration ? now + duration : TimePoint::max();
  // Ready work runs before the clock moves, so any delay it posts counts from the present time and
  // not from a later deadline.
  std::size_t count = runUntilIdle();
  for (;;) {
    TimePoint next;
    {
      std::lock_guard lock(mutex_);
      if (delayed_.empty() || delayed_.begin()->first.first > end) break;
      next = delayed_.begin()->first.first;
    }
    clock_->advanceTo(next);
    count += runUntilIdle();
  }
  clock_->advanceTo(end);
  count += runUntilIdle();
  return count;
}

std::size_t ManualRunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size() + delayed_.size();
}

}  // namespace kestrova
