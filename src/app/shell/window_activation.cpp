/*
 * Turns a request to raise a window into one later answer. bringBack() answers at once where it
 * can, otherwise it queues a wait in waits_ that settle(), a timeout or shutdown() ends. Taking a
 * wait off the list is what gives the right to answer it.
 */
#include "app/shell/window_activation.h"

#include <algorithm>

#include "kit/support/log.h"

namespace kestrova::app {

namespace {
const Logger& log() { return Log::category("dictation.delivery"); }
}  // namespace

std::shared_ptr<WindowActivation> WindowActivation::make(Dependencies dependencies) {
  return std::shared_ptr<WindowActivation>(new WindowActivation(std::move(dependencies)));
}

void WindowActivation::bringBack(std::optional<WindowID> window, bool requested, std::function<void(bool)> done) {
  auto& applications = deps_.applications;
  if (!window || !applications) return done(true);
  if (deps_.closed(*window)) {
    log().error("dictation target window {} is gone", *window);
    return done(false);
  }
  if (deps_.inFront(*window)) return done(true);
  if (!(requested ? applications->activateOnItsDesktop(*window) : applications->activate(*window))) {
    log().error("could not ask for window {} to come to the front", *window);
    return done(false);
  }
  // Told by the window system's events (settle()), never asked of it.
  const std::uint64_t id = ++next_;
  const TimePoint deadline = saturatingDeadline(deps_.clock->now(), wait);
  waits_.push_back(Waiting{id, *window, std::move(done)});
  deps_.main->postAfter(deadline - deps_.clock->now(), [weak = weak_from_this(), id, window = *window] {
    auto self = weak.lock();
    if (!self) return;
    const auto found =
        std::find_if(self->waits_.begin(), self->waits_.end(), [&](const Waiting& w) { return w.id == id; });
    // Already gone when settle() or shutdown() took this wait first, so the timeout adds no second
    // answer.
    if (found == self->waits_.end()) return;
    auto done = std::move(found->done);
    self->waits_.erase(found);
    log().error("window {} did not come to the front", window);
    done(false);
  });
  // Covers a window that came to the front while it was being asked for: no later change might
  // call settle().
  settle();
}

void WindowActivation::settle() {
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (!deps_.inFront(it->window)) {
      ++it;
      continue;
    }
    deps_.main->postAfter(pause, [done = std::move(it->done)] { done(true); });
    it = waits_.erase(it);
  }
}

void WindowActivation::shutdown() {
  // The list is emptied before the answers run, so a completion that calls bringBack() cannot
  // change the vector being walked.
  for (auto& waiting : std::exchange(waits_, {})) waiting.done(false);
}

}  // namespace kestrova::app
