/*
 * Runs submitted functions one at a time on a single thread, fed from two stores behind one mutex:
 * a ring of work ready to run and a map of delayed work ordered by deadline. Submitting fills one
 * of them and wakes the thread, whose loop moves due entries from the map to the ring and runs the
 * ring's front with the mutex released. Shutdown sets a flag that refuses new work; the loop acts
 * on it only once the ring is empty. The function at the end hands out one shared queue per clock.
 */
#include "kit/support/serial_queue.h"

#include <exception>
#include <map>
#include <vector>
#include <mutex>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"

namespace kestrova {

namespace {

// FIFO on a ring of slots that only grows: once it has grown to the queue's working
// depth, submitting and running work allocates nothing for the queue itself.
class WorkRing {
 public:
  bool empty() const { return count_ == 0; }
  void push_back(std::function<void()> work) {
    // A new ring has no slots, so 0 == 0 grows it before the modulo below could divide by zero.
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(work);
    ++count_;
  }
  std::function<void()> pop_front() {
    std::function<void()> work = std::move(slots_[head_]);
    slots_[head_] = nullptr;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return work;
  }

 private:
  void grow() {
    std::vector<std::function<void()>> bigger(std::max<std::size_t>(16, slots_.size() * 2));
    // Unrolls the ring oldest first: with 16 full slots and head 5, slots 5 to 15 move to 0 to 10
    // and slots 0 to 4 to 11 to 15, so the head restarts at 0.
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<std::function<void()>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

struct SerialQueue::State {
  std::string name;
  std::shared_ptr<Clock> clock;
  std::thread::id threadId;

  std::mutex mutex;
  TimedCondition wake;
  WorkRing ready;
  // (deadline, sequence) keeps equal deadlines in submission order.
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> delayed;
  std::uint64_t sequence = 0;
  bool stopping = false;

  // Call with the mutex held. One clock reading serves the whole pass, and a deadline equal to it
  // counts as due.
  void promoteDueLocked() {
    if (delayed.empty()) return;
    const TimePoint now = clock->now();
    while (!delayed.empty() && delayed.begin()->first.first <= now) {
      ready.push_back(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
  }

  void run(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      Log::app().error("unhandled error on queue {}: {}", name, e.what());
    } catch (...) {
      Log::app().error("unhandled error on queue {}", name);
    }
  }

  // Holds its own share of the state, which therefore outlives a queue destroyed from this thread.
  static void loop(std::shared_ptr<State> self) {
    setCurrentThreadName(self->name);
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->promoteDueLocked();
      if (!self->ready.empty()) {
        auto work = self->ready.pop_front();
        lock.unlock();
        self->run(work);
        work = nullptr;  // captured state is released off the lock
        lock.lock();
        continue;
      }
      // Reached only with the ring empty, so accepted work has run and what remains in the map was
      // not yet due.
      if (self->stopping) break;
      if (self->delayed.empty()) {
        self->wake.wait(lock);
      } else {
        waitUntil(*self->clock, self->wake, lock, self->delayed.begin()->first.first);
      }
    }
    // Moved out so that captured objects are destroyed off the lock; a destructor calling back
    // into the queue would otherwise lock this mutex twice.
    auto dropped = std::move(self->delayed);
    lock.unlock();
    dropped.clear();
  }
};

SerialQueue::SerialQueue(std::string name, std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->clock = clock ? std::move(clock) : systemClock();
  State* state = state_.get();
  wakeOnAdvance_ = state_->clock->onAdvance([state] {
    std::lock_guard lock(state->mutex);
    state->wake.notify_all();
  });
  // The new thread blocks on this mutex until threadId is stored, so isCurrent() is right from the
  // first piece of work.
  std::lock_guard lock(state_->mutex);
  thread_ = std::thread(&State::loop, state_);
  state_->threadId = thread_.get_id();
}

SerialQueue::~SerialQueue() { shutdown(); }

const std::string& SerialQueue::name() const { return state_->name; }

const Clock& SerialQueue::clock() const { return *state_->clock; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

bool SerialQueue::enqueue(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    // Delayed work already due goes first, so it runs before anything submitted later.
    state_->promoteDueLocked();
    state_->ready.push_back(std::move(work));
  }
  state_->wake.notify_one();
  return true;
}

bool SerialQueue::async(std::function<void()> work) { return enqueue(std::move(work)); }

SerialQueue::Delayed SerialQueue::asyncAfter(Duration delay, std::function<void()> work) {
  return asyncAt(saturatingDeadline(state_->clock->now(), delay), std::move(work));
}

SerialQueue::Delayed SerialQueue::asyncAt(TimePoint deadline, std::function<void()> work) {
  Delayed queued{true, deadline, 0};
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return {};
    queued.sequence = state_->sequence++;
    state_->delayed.emplace(std::make_pair(deadline, queued.sequence), std::move(work));
  }
  // Notified for every deadline, since the new one may be earlier than the one the thread sleeps
  // towards.
  state_->wake.notify_one();
  return queued;
}

bool SerialQueue::cancel(const Delayed& work) {
  if (!work) return false;
  std::function<void()> dropped;
  bool earliest = false;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->delayed.find(std::make_pair(work.deadline, work.sequence));
    if (found == state_->delayed.end()) return false;
    earliest = found == state_->delayed.begin();
    dropped = std::move(found->second);
    state_->delayed.erase(found);
  }
  // The thread slept until this deadline: it sleeps again until the next one, or
  // untimed, rather than waking for nothing then.
  if (earliest) state_->wake.notify_one();
  return true;
}

std::size_t SerialQueue::delayedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->delayed.size();
}

void SerialQueue::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (thread_.joinable()) {
    if (isCurrent()) {
      // A thread cannot join itself; detached, the loop drains the ring once the current work
      // returns, then ends.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  wakeOnAdvance_.reset();
}

std::shared_ptr<SerialQueue> sharedTimerQueue(const std::shared_ptr<Clock>& clock) {
  static constexpr std::string_view kName = "com.tarq.kestrova.timers";
  if (!clock || clock == systemClock()) {
    static const std::shared_ptr<SerialQueue> forSystemClock =
        std::make_shared<SerialQueue>(std::string(kName), systemClock());
    return forSystemClock;
  }
  static std::mutex mutex;
  static std::map<const Clock*, std::weak_ptr<SerialQueue>> queues;
  std::lock_guard lock(mutex);
  std::erase_if(queues, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = queues[clock.get()];
  // Owners let go without holding this mutex, so the queue may have expired since the sweep above;
  // a new one then takes the slot.
  auto queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<SerialQueue>(std::string(kName), clock);
    slot = queue;
  }
  return queue;
}

}  // namespace kestrova
