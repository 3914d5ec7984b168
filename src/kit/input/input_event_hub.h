#pragma once
// Shares one input source among any number of subscribers, each asking for some kinds
// of events. The source is started with the first subscription and stopped when the
// last subscriber leaves.
//
// Delivery takes no allocation: the subscriber list is an immutable snapshot replaced on
// every registration change, and an event only copies the snapshot's pointer.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/input/event_kinds.h"
#include "kit/input/event_tapping.h"
#include "kit/input/input_event.h"

namespace kestrova {

class InputEventHub : public std::enable_shared_from_this<InputEventHub> {
 public:
  using SubscriberID = std::uint64_t;

  // A hub over `source` (in the program one source built for every kind). Nothing is
  // started until a subscription starts.
  static std::shared_ptr<InputEventHub> make(std::shared_ptr<EventTapping> source);

  // Stops the source when it runs.
  ~InputEventHub();
  InputEventHub(const InputEventHub&) = delete;
  InputEventHub& operator=(const InputEventHub&) = delete;

  // A new subscription for `events`; it keeps only a weak reference to the hub.
  // Starting it registers its handler (starting the source when it is the first),
  // stopping or destroying it unregisters.
  std::shared_ptr<EventTapping> subscription(EventKinds events);

  std::size_t subscriberCount() const;
  bool isSourceRunning() const;

 private:
  friend class InputEventSubscription;

  struct Subscriber {
    SubscriberID id = 0;
    EventKinds kinds;
    EventTapping::Handler handler;
  };
  using SubscriberList = std::vector<Subscriber>;

  explicit InputEventHub(std::shared_ptr<EventTapping> source);

  bool register_(SubscriberID id, EventKinds kinds, EventTapping::Handler handler);
  void unregister(SubscriberID id);
  void dispatch(const InputEvent& event) const;

  // Must hold mutex_.
  void removeLocked(SubscriberID id);

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::shared_ptr<EventTapping> source_;
  std::shared_ptr<const SubscriberList> subscribers_;
  bool sourceRunning_ = false;
  // A start or stop of the source is under way outside the lock.
  bool sourceStarting_ = false;
};

}  // namespace kestrova
