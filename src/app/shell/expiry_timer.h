#pragma once
// One pending expiry on the main thread: scheduling it again drops the one before, and a
// cancelled one never runs. The delay is whole milliseconds rounded up, so that it never
// runs before the time it was set for. Main thread only.
#include <chrono>
#include <functional>
#include <memory>

#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class ExpiryTimer {
 public:
  void schedule(MainExecutor& main, TimePoint now, TimePoint at, std::function<void()> expire) {
    cancel();
    const auto remaining = at - now;
    const auto delay = remaining <= Duration::zero() ? std::chrono::milliseconds(0)
                                                    : std::chrono::ceil<std::chrono::milliseconds>(remaining);
    cancelled_ = std::make_shared<bool>(false);
    main.postAfter(delay, [cancelled = cancelled_, expire = std::move(expire)] {
      if (!*cancelled) expire();
    });
  }
  void cancel() {
    if (cancelled_) *cancelled_ = true;
    cancelled_.reset();
  }

 private:
  std::shared_ptr<bool> cancelled_;
};

}  // namespace kestrova::app
