/*
 * Fans the events of one input source out to many subscriptions. A subscription's start() calls
 * register_, which adds its handler to the list and starts the source if it is not running; stop()
 * calls unregister, which stops the source once the list is empty. Events come back through
 * dispatch, which walks a snapshot of the list. The hub's mutex_ guards the list and flags but is
 * let go around calls to the source, with sourceStarting_ holding back other registration changes
 * meanwhile.
 */
#include "kit/input/input_event_hub.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "kit/support/log.h"

namespace kestrova {

namespace {
// Shared by all hubs, so an id is unique across them. It starts at 1 because 0 is the default in
// Subscriber. Relaxed order is enough: only uniqueness matters.
std::atomic<InputEventHub::SubscriberID> nextSubscriberID{1};
}  // namespace

// What InputEventHub::subscription hands out.
class InputEventSubscription final : public EventTapping {
 public:
  InputEventSubscription(std::weak_ptr<InputEventHub> hub, EventKinds events)
      : hub_(std::move(hub)), events_(events), id_(nextSubscriberID.fetch_add(1, std::memory_order_relaxed)) {}

  ~InputEventSubscription() override { stop(); }

  // Returns false when the hub is gone, registration fails or a stop() came in meanwhile. Starting
  // again while started keeps the id, so register_ replaces the handler instead of adding a second
  // entry.
  bool start(Handler handler) override {
    auto hub = hub_.lock();
    if (!hub) return false;
    {
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [&] { return state_ != State::starting; });
      state_ = State::starting;
      cancelRequested_ = false;
    }
    // Called without mutex_, so a stop() from another thread can get in and set cancelRequested_.
    // register_ is private: this class reaches it as the friend named in the header, so it has to
    // stay directly in namespace kestrova.
    const bool registered = hub->register_(id_, events_, std::move(handler));
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      cancelled = cancelRequested_;
      state_ = registered && !cancelled ? State::started : State::idle;
      cancelRequested_ = false;
      condition_.notify_all();
    }
    if (registered && cancelled) {
      hub->unregister(id_);
      return false;
    }
    return registered;
  }

  void stop() override {
    std::unique_lock lock(mutex_);
    switch (state_) {
      case State::started: {
        // Going idle before unlocking makes a second stop() do nothing. The lock is dropped
        // because unregister may wait for the source.
        state_ = State::idle;
        lock.unlock();
        if (auto hub = hub_.lock()) hub->unregister(id_);
        return;
      }
      case State::starting:
        // The start in progress undoes itself when registration returns.
        cancelRequested_ = true;
        return;
      case State::idle:
        return;
    }
  }

 private:
  enum class State { idle, starting, started };

  std::mutex mutex_;
  std::condition_variable condition_;
  std::weak_ptr<InputEventHub> hub_;
  EventKinds events_;
  InputEventHub::SubscriberID id_;
  State state_ = State::idle;
  bool cancelRequested_ = false;
};

InputEventHub::InputEventHub(std::shared_ptr<EventTapping> source)
    : source_(std::move(source)), subscribers_(std::make_shared<const SubscriberList>()) {}

std::shared_ptr<InputEventHub> InputEventHub::make(std::shared_ptr<EventTapping> source) {
  // The constructor is private, so std::make_shared can't reach it. Shared ownership is required,
  // since weak_from_this() is used later.
  return std::shared_ptr<InputEventHub>(new InputEventHub(std::move(source)));
}

InputEventHub::~InputEventHub() {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    running = sourceRunning_;
    sourceRunning_ = false;
  }
  // Stopped outside the lock, as in unregister. Events arriving from here on are dropped, because
  // the source's callback can no longer lock its weak pointer.
  if (running && source_) source_->stop();
}

std::shared_ptr<EventTapping> InputEventHub::subscription(EventKinds events) {
  return std::make_shared<InputEventSubscription>(weak_from_this(), events);
}

std::size_t InputEventHub::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_->size();
}

// False while a start or a stop of the source is still under way.
bool InputEventHub::isSourceRunning() const {
  std::lock_guard lock(mutex_);
  return sourceRunning_;
}

void InputEventHub::removeLocked(SubscriberID id) {
  const auto& current = *subscribers_;
  if (std::none_of(current.begin(), current.end(), [&](const Subscriber& s) { return s.id == id; })) return;
  // Builds a new list rather than erasing in place, since a dispatch on another thread may be
  // reading the old one.
  auto next = std::make_shared<SubscriberList>();
  next->reserve(current.size());
  for (const auto& subscriber : current) {
    if (subscriber.id != id) next->push_back(subscriber);
  }
  subscribers_ = std::move(next);
}

bool InputEventHub::register_(SubscriberID id, EventKinds kinds, EventTapping::Handler handler) {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [&] { return !sourceStarting_; });

  auto next = std::make_shared<SubscriberList>(*subscribers_);
  auto existing = std::find_if(next->begin(), next->end(), [&](const Subscriber& s) { return s.id == id; });
  if (existing != next->end()) {
    existing->kinds = kinds;
    existing->handler = std::move(handler);
  } else {
    // Listed before the source starts, so events sent during the start already reach this handler;
    // a failed start takes the entry out again.
    next->push_back(Subscriber{id, kinds, std::move(handler)});
  }
  subscribers_ = std::move(next);

  if (sourceRunning_) return true;

  sourceStarting_ = true;
  lock.unlock();
  // The hub owns the source, so a strong pointer in the handler would keep both alive for as long
  // as the source held it.
  std::weak_ptr<InputEventHub> weakHub = weak_from_this();
  const bool started = source_ && source_->start([weakHub](const InputEvent& event) {
    if (auto hub = weakHub.lock()) hub->dispatch(event);
  });
  lock.lock();
  sourceStarting_ = false;
  sourceRunning_ = started;
  if (!started) {
    removeLocked(id);
    condition_.notify_all();
    lock.unlock();
    Log::input().error("shared input event hub failed to start");
    return false;
  }
  condition_.notify_all();
  lock.unlock();
  Log::input().info("shared input event hub started");
  return true;
}

void InputEventHub::unregister(SubscriberID id) {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [&] { return !sourceStarting_; });
  removeLocked(id);
  if (!sourceRunning_ || !subscribers_->empty()) return;

  // Both flags change under one lock: a register_ arriving now waits for the stop to finish, then
  // sees the source as not running and starts it anew.
  sourceRunning_ = false;
  sourceStarting_ = true;
  lock.unlock();
  if (source_) source_->stop();
  lock.lock();
  sourceStarting_ = false;
  condition_.notify_all();
  lock.unlock();
  Log::input().info("shared input event hub stopped (no subscribers)");
}

// Handlers run without mutex_, so they can query the hub. One removed after the snapshot was taken
// may still get this event.
void InputEventHub::dispatch(const InputEvent& event) const {
  std::shared_ptr<const SubscriberList> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = subscribers_;
  }
  for (const auto& subscriber : *snapshot) {
    if (event.isDeliveredTo(subscriber.kinds) && subscriber.handler) subscriber.handler(event);
  }
}

}  // namespace kestrova
