/*
 * Lets many subscriptions share one repeating timer. Starting a subscription registers its handler
 * with the hub, and the first registration has the scheduler make the clock; removing the last one
 * cancels it. A tick reaches the hub through a weak reference, and the hub then calls the
 * registered handlers one after another. The clock is started and cancelled with the hub's mutex
 * released, while transitioning_ makes other registrations and removals wait until the change is
 * complete.
 */
#include "kit/support/maintenance_tick_hub.h"

#include <cmath>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"

namespace kestrova {

// Keeps one id for its whole life, so starting again replaces its handler in the hub instead of
// adding a second one.
class MaintenanceTickSubscription final : public MaintenanceTicking {
 public:
  explicit MaintenanceTickSubscription(std::shared_ptr<MaintenanceTickHub> hub)
      : hub_(std::move(hub)), id_(UUID::random()) {}
  ~MaintenanceTickSubscription() override { stop(); }

  bool start(Handler handler) override {
    std::unique_lock lock(mutex_);
    // Waits for another start() of this subscription to finish registering, because
    // cancelRequested_ can speak for only one start at a time.
    changed_.wait(lock, [&] { return state_ != State::starting; });
    state_ = State::starting;
    cancelRequested_ = false;
    lock.unlock();

    hub_->register_(id_, std::move(handler));

    lock.lock();
    // A stop() that came during the registration could only leave this flag, so the registration
    // is undone below.
    const bool cancelled = cancelRequested_;
    state_ = cancelled ? State::idle : State::started;
    changed_.notify_all();
    lock.unlock();
    if (cancelled) {
      hub_->unregister(id_);
      return false;
    }
    return true;
  }

  void stop() override {
    std::unique_lock lock(mutex_);
    switch (state_) {
      case State::idle:
        return;
      case State::starting:
        // The registration is running without the lock, so stop() leaves the removal to start()
        // and returns without waiting for it.
        cancelRequested_ = true;
        return;
      case State::started:
        state_ = State::idle;
        lock.unlock();
        hub_->unregister(id_);
        return;
    }
  }

 private:
  enum class State { idle, starting, started };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<MaintenanceTickHub> hub_;
  UUID id_;
  State state_ = State::idle;
  bool cancelRequested_ = false;
};

namespace {

double clampedCadence(double cadence) {
  // NaN needs its own test because every ordered comparison with it is false.
  if (std::isnan(cadence) || cadence < MaintenanceTickHub::kMinimumCadence) return MaintenanceTickHub::kMinimumCadence;
  return cadence;
}

// A repeating clock on its own serial queue; cancelling stops further ticks and lets
// the queue go.
class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
 public:
  RepeatingTimer(Duration interval, MaintenanceTickHub::Tick tick, std::shared_ptr<Clock> clock)
      : interval_(interval), tick_(std::move(tick)), clock_(clock),
        queue_(std::make_unique<SerialQueue>("com.tarq.kestrova.maintenance", std::move(clock))) {}

  // The beat stays on the grid laid from the start: each deadline is a whole number of
  // intervals after the first, and the next tick is queued before the handler runs, so
  // a slow handler never shifts it. Beats missed while the process slept or a handler
  // stalled are dropped: a late firing is one tick, and the next is the next beat of
  // the grid after now.
  void schedule() {
    // The queued closure holds only a weak reference, so a waiting tick does not keep the timer
    // alive.
    std::weak_ptr<RepeatingTimer> weak = shared_from_this();
    std::lock_guard lock(mutex_);
    // cancel() has taken the queue; a tick that passed its cancelled() check just before then
    // queues nothing more.
    if (!queue_) return;
    const TimePoint now = clock_->now();
    // The default time point means that no beat has been laid yet.
    if (nextDeadline_ == TimePoint{}) {
      nextDeadline_ = now + interval_;
    } else {
      nextDeadline_ += interval_;
      // Skips to the first beat strictly after now. With an interval of 10, a deadline of 20 and
      // now at 47, 27 / 10 gives 2, so 3 intervals are added and the next beat is 50.
      if (nextDeadline_ <= now) nextDeadline_ += ((now - nextDeadline_) / interval_ + 1) * interval_;
    }
    queue_->asyncAfter(nextDeadline_ - now, [weak] {
      auto self = weak.lock();
      if (!self || self->cancelled()) return;
      self->schedule();
      self->tick_(self->clock_->now());
    });
  }

  void cancel() {
    std::unique_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      // Moved out under the lock but destroyed after it is released, because a tick on the queue
      // takes this same mutex in cancelled() and schedule().
      queue = std::move(queue_);
    }
    // Also safe from a tick on the queue itself: the queue then lets its thread finish.
    queue.reset();
  }

 private:
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  Duration interval_;
  MaintenanceTickHub::Tick tick_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  bool cancelled_ = false;
  TimePoint nextDeadline_{};
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace

MaintenanceTickHub::MaintenanceTickHub(double cadence, Scheduler scheduler)
    : cadence_(clampedCadence(cadence)), scheduler_(std::move(scheduler)) {
  if (!scheduler_) scheduler_ = [](double c, Tick tick) { return dispatchScheduler(c, std::move(tick)); };
}

std::shared_ptr<MaintenanceTickHub> MaintenanceTickHub::make(double cadence, Scheduler scheduler) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<MaintenanceTickHub>(new MaintenanceTickHub(cadence, std::move(scheduler)));
}

MaintenanceTickHub::~MaintenanceTickHub() {
  if (cancelTimer_) cancelTimer_();
}

std::shared_ptr<MaintenanceTicking> MaintenanceTickHub::subscription() {
  return std::make_shared<MaintenanceTickSubscription>(shared_from_this());
}

MaintenanceTickHub::Cancel MaintenanceTickHub::dispatchScheduler(double cadence, Tick tick, std::shared_ptr<Clock> clock) {
  if (!clock) clock = systemClock();
  // Whole milliseconds, at least 10; an infinite or huge cadence is cut before it
  // becomes an integer.
  double seconds = clampedCadence(cadence);
  if (!(seconds <= kMaximumCadence)) seconds = kMaximumCadence;
  // The conversion drops any fraction: 1.2345 s becomes 1234 ms.
  const auto milliseconds = std::max<int64_t>(static_cast<int64_t>(seconds * 1000.0), 10);
  auto timer = std::make_shared<RepeatingTimer>(std::chrono::milliseconds(milliseconds), std::move(tick), std::move(clock));
  timer->schedule();
  // The returned closure owns the timer and keeps it alive between ticks.
  return [timer] { timer->cancel(); };
}

bool MaintenanceTickHub::register_(const UUID& id, MaintenanceTicking::Handler handler) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !transitioning_; });
  auto existing = std::find_if(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& s) { return s.id == id; });
  if (existing != subscribers_.end()) {
    existing->handler = std::move(handler);
  } else {
    subscribers_.push_back({id, std::move(handler)});
  }
  if (cancelTimer_) return true;

  // The scheduler runs without the lock, so a tick that arrives early can take it in dispatch().
  // Meanwhile transitioning_ keeps a second caller from also finding no timer and starting another
  // clock.
  transitioning_ = true;
  lock.unlock();
  // A strong reference would form a cycle: the hub holds the cancel operation, which can own the
  // timer, and the timer owns this tick.
  std::weak_ptr<MaintenanceTickHub> weak = weak_from_this();
  Cancel cancel = scheduler_(cadence_, [weak](TimePoint date) {
    if (auto hub = weak.lock()) hub->dispatch(date);
  });
  lock.lock();
  cancelTimer_ = std::move(cancel);
  transitioning_ = false;
  changed_.notify_all();
  lock.unlock();
  Log::app().info("shared maintenance clock started cadence={}s", Fixed{cadence_, 6});
  return true;
}

void MaintenanceTickHub::unregister(const UUID& id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !transitioning_; });
  std::erase_if(subscribers_, [&](const Subscriber& s) { return s.id == id; });
  if (!subscribers_.empty() || !cancelTimer_) return;
  Cancel cancel = std::move(cancelTimer_);
  // A moved-from std::function has an unspecified state, so it is cleared explicitly;
  // isClockRunning() and register_() read emptiness as "no clock".
  cancelTimer_ = nullptr;
  transitioning_ = true;
  lock.unlock();
  cancel();
  lock.lock();
  transitioning_ = false;
  changed_.notify_all();
  lock.unlock();
  Log::app().info("shared maintenance clock stopped (no subscribers)");
}

void MaintenanceTickHub::dispatch(TimePoint date) {
  // Handlers are copied under the lock and called outside it, so they can call back into the hub.
  // A handler removed after the copy is still called for this tick.
  std::vector<MaintenanceTicking::Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : subscribers_) handlers.push_back(s.handler);
  }
  for (const auto& handler : handlers) {
    if (handler) handler(date);
  }
}

bool MaintenanceTickHub::isClockRunning() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(cancelTimer_);
}

std::size_t MaintenanceTickHub::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace kestrova
