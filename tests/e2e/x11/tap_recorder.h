#pragma once
// The events an input tap delivered to a handler, for checks that wait on another
// process's input. Waits are readiness waits with a 10 s bound; any thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/input/event_tapping.h"
#include "kit/input/input_event.h"

namespace kestrova::x11 {

class TapRecorder {
 public:
  EventTapping::Handler handler() {
    return [this](const InputEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // Everything delivered, once at least `count` events were (or the bound passed).
  std::vector<InputEvent> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }
  // Takes every event up to and including the first that `last` accepts; nothing when
  // none does within the bound.
  template <class Predicate>
  std::vector<InputEvent> until(Predicate last) {
    std::unique_lock lock(mutex_);
    std::vector<InputEvent> taken;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      const auto found = std::find_if(events_.begin(), events_.end(), last);
      if (found == events_.end()) return false;
      taken.assign(events_.begin(), found + 1);
      events_.erase(events_.begin(), found + 1);
      return true;
    });
    return taken;
  }
  std::vector<InputEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InputEvent> events_;
};

}  // namespace kestrova::x11
