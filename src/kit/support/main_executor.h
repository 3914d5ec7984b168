#pragma once
// The main thread as a place to run work: the coordinator, the feature host and the
// state machine live there, and background work hops back to it with its result.
// The application supplies the Qt implementation; tests use ManualRunLoop.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "kit/support/clock.h"

namespace kestrova {

class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  // Runs `work` later on the main thread, after the work posted before it. Callable
  // from any thread; never runs `work` inline.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread once `delay` has passed (a negative delay counts as
  // zero). Work with the same deadline runs in the order it was posted.
  virtual void postAfter(Duration delay, std::function<void()> work) = 0;
  // Whether the caller is on the main thread.
  virtual bool isMainThread() const = 0;
};

// Runs `work` on the main thread and waits for its result (rethrowing its error); runs
// it inline when already there. For short hops from a queue or a task only: the main
// thread must never wait on the caller meanwhile.
template <class F>
  requires std::invocable<F&>
std::invoke_result_t<F&> syncOnMain(MainExecutor& main, F&& work) {
  using Result = std::invoke_result_t<F&>;
  if (main.isMainThread()) return work();
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
  auto future = task->get_future();
  main.post([task] { (*task)(); });
  return future.get();
}

// A main thread for tests: nothing runs until the test asks. Posting is thread-safe;
// running happens on the test's thread, which counts as the main thread (the thread
// that made the loop). Delayed work becomes due when the loop's manual clock reaches
// its deadline. An exception thrown by work propagates out of the run call.
class ManualRunLoop final : public MainExecutor {
 public:
  // Makes its own ManualClock when none is given.
  explicit ManualRunLoop(std::shared_ptr<ManualClock> clock = nullptr);

  void post(std::function<void()> work) override;
  void postAfter(Duration delay, std::function<void()> work) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

  ManualClock& clock() { return *clock_; }
  const std::shared_ptr<ManualClock>& sharedClock() const { return clock_; }

  // Runs the next piece of work that is ready; false when none is.
  bool runOne();
  // Runs ready work, including work it posts and delayed work already due, until
  // none is ready. Does not move the clock. Returns how many pieces ran.
  std::size_t runUntilIdle();
  // Advances the clock by `duration` deadline by deadline, running everything that
  // becomes due on the way (also delayed work posted meanwhile), and ends idle at the
  // new time. Returns how many pieces ran.
  std::size_t runFor(Duration duration);

  // Work waiting: ready plus delayed.
  std::size_t pendingCount() const;

 private:
  void promoteDueLocked(TimePoint now);

  std::shared_ptr<ManualClock> clock_;
  std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> ready_;
  // (deadline, sequence) keeps equal deadlines in posting order.
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> delayed_;
  std::uint64_t sequence_ = 0;
};

}  // namespace kestrova
