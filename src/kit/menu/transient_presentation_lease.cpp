/*
 * Cancels by counting, not by removing: a posted closure stays with the executor, and when it runs
 * it does nothing if the generation it remembered is no longer the current one.
 */
#include "kit/menu/transient_presentation_lease.h"

#include <utility>

#include "kit/support/clock.h"

namespace kestrova {

std::shared_ptr<TransientPresentationLease> TransientPresentationLease::make(std::shared_ptr<MainExecutor> main) {
  return std::shared_ptr<TransientPresentationLease>(new TransientPresentationLease(std::move(main)));
}

void TransientPresentationLease::cancel() {
  ++generation_;  // unsigned: wraps
  pending_ = false;
}

void TransientPresentationLease::schedule(double delaySeconds, std::function<void()> action) {
  cancel();
  const std::uint64_t remembered = generation_;
  pending_ = true;
  std::weak_ptr<TransientPresentationLease> weak = weak_from_this();
  main_->postAfter(durationFromSeconds(delaySeconds), [weak, remembered, action = std::move(action)] {
    auto lease = weak.lock();
    if (!lease || lease->generation_ != remembered) return;
    // Cleared before the action runs, so an action that schedules again keeps its new pending
    // mark.
    lease->pending_ = false;
    if (action) action();
  });
}

}  // namespace kestrova
