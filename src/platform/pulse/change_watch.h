#pragma once
// Turns the connection's server events into checks on a serial queue, for the watches of
// this folder (a capture's route, an output's volume).
//
// After an event that `relevant` accepts, `check` runs on the queue (one waiting check at
// a time: events that come before it runs share it). It compares the server with what it
// saw last and returns the notification to deliver, or nothing. A notification is
// delivered at once on the queue, unless the watch has been cancelled: once cancel()
// returns nothing more is delivered, not even from a check already under way; cancel()
// waits for a delivery running on another thread.
//
// Ownership: held by shared_ptr (start()); queued work holds it weakly. It holds its
// queue weakly and its connection subscription until cancelled.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kit/support/serial_queue.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

class ChangeWatch : public std::enable_shared_from_this<ChangeWatch> {
 public:
  using Check = std::function<std::function<void()>()>;

  static std::shared_ptr<ChangeWatch> start(const std::shared_ptr<Connection>& connection,
                                            const std::shared_ptr<SerialQueue>& queue,
                                            std::function<bool(const ServerEvent&)> relevant, Check check) {
    std::shared_ptr<ChangeWatch> watch(new ChangeWatch(queue, std::move(check)));
    watch->subscription_ = connection->subscribe(
        [weak = std::weak_ptr<ChangeWatch>(watch), relevant = std::move(relevant)](const ServerEvent& event) {
          if (!relevant(event)) return;
          if (auto self = weak.lock()) self->schedule();
        });
    return watch;
  }

  ~ChangeWatch() { cancel(); }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  void cancel() {
    {
      std::lock_guard lock(gate_);
      cancelled_ = true;
    }
    subscription_.reset();
  }

 private:
  ChangeWatch(const std::shared_ptr<SerialQueue>& queue, Check check) : queue_(queue), check_(std::move(check)) {}

  void schedule() {
    if (pending_.exchange(true)) return;
    auto queue = queue_.lock();
    if (!queue) return;
    queue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->runCheck();
    });
  }

  void runCheck() {
    pending_ = false;
    {
      std::lock_guard lock(gate_);
      if (cancelled_) return;
    }
    const auto notification = check_();
    if (!notification) return;
    std::lock_guard lock(gate_);
    if (!cancelled_) notification();
  }

  std::weak_ptr<SerialQueue> queue_;
  Check check_;  // on the queue only
  std::atomic<bool> pending_ = false;
  std::recursive_mutex gate_;
  bool cancelled_ = false;
  ServerSubscription subscription_;
};

}  // namespace kestrova::pulse
