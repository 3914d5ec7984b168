#include "kit/stt/return_watch.h"

namespace kestrova {

void ReturnWatch::look(std::optional<Window> back, std::uint64_t arrivals, std::uint64_t presses) {
  if (!back) {
    backIn_.reset();
    return;
  }
  if (backIn_ == back && arrivals_ == arrivals) return;
  // The return: from here on, a key of the user's comes before any text that waits.
  backIn_ = back;
  arrivals_ = arrivals;
  presses_ = presses;
  told_ = false;
}

void ReturnWatch::dictatesIn(Window window, std::uint64_t arrivals, std::uint64_t presses) {
  backIn_ = window;
  arrivals_ = arrivals;
  presses_ = presses;
}

void ReturnWatch::closed(Window window) {
  if (backIn_ == window) backIn_.reset();
}

bool ReturnWatch::tellOnce() {
  if (told_) return false;
  told_ = true;
  return true;
}

std::optional<Duration> ReturnWatch::pauseLeft(TimePoint now) const {
  if (!retryAfter_ || now >= *retryAfter_) return std::nullopt;
  return *retryAfter_ - now;
}

}  // namespace kestrova
