#pragma once
// A delayed action of a transient surface (for example: hide it after a delay) of which
// only the most recently scheduled one can run, none after a cancel, and none once the
// lease is gone. A surface owns one lease for its whole life.
//
// Main thread only; the action runs on the main executor, never inline, even with a
// delay of 0.
#include <cstdint>
#include <functional>
#include <memory>

#include "kit/support/main_executor.h"

namespace kestrova {

class TransientPresentationLease : public std::enable_shared_from_this<TransientPresentationLease> {
 public:
  static std::shared_ptr<TransientPresentationLease> make(std::shared_ptr<MainExecutor> main);

  // Cancels what is pending, then runs `action` after `delaySeconds` (negative or NaN
  // counts as 0) unless schedule or cancel is called again first.
  void schedule(double delaySeconds, std::function<void()> action);
  // Drops the pending action, if any.
  void cancel();

  bool isPending() const { return pending_; }
  std::uint64_t generation() const { return generation_; }

 private:
  explicit TransientPresentationLease(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {}

  std::shared_ptr<MainExecutor> main_;
  // One more on every cancel; wraps around.
  std::uint64_t generation_ = 0;
  bool pending_ = false;
};

}  // namespace kestrova
