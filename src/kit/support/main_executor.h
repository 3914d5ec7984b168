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
#include <optional>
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

// Runs `work` on the main thread and waits for its result; runs it inline when already
// there. The main thread gets `startWithin` to begin the work: when it has not begun by
// then, the work never runs and there is no value. Work that has begun is waited for, so
// it must bound its own time. The posted task owns `work` and the state both sides share,
// so the caller may leave early: `work` must own what it uses, never the caller's stack.
template <class F>
  requires std::invocable<F&> && std::copy_constructible<std::decay_t<F>>
std::optional<std::invoke_result_t<F&>> syncOnMainWithin(MainExecutor& main, Duration startWithin, F&& work) {
  using Result = std::invoke_result_t<F&>;
  if (main.isMainThread()) return work();
  struct Hop {
    enum class Stage { waiting, running, done, abandoned };
    std::mutex mutex;
    TimedCondition changed;
    Stage stage = Stage::waiting;
    std::optional<Result> result;
  };
  auto hop = std::make_shared<Hop>();
  main.post([hop, work = std::decay_t<F>(std::forward<F>(work))]() mutable {
    {
      std::lock_guard lock(hop->mutex);
      if (hop->stage == Hop::Stage::abandoned) return;
      hop->stage = Hop::Stage::running;
    }
    hop->changed.notify_all();
    // Work that throws gives the caller no value; the error goes on to the main thread.
    auto finish = [&hop](std::optional<Result> result) {
      std::lock_guard lock(hop->mutex);
      hop->result = std::move(result);
      hop->stage = Hop::Stage::done;
      hop->changed.notify_all();
    };
    try {
      finish(std::optional<Result>(work()));
    } catch (...) {
      finish(std::nullopt);
      throw;
    }
  });
  const Clock& clock = *systemClock();
  const TimePoint startBy = saturatingDeadline(clock.now(), startWithin);
  std::unique_lock lock(hop->mutex);
  while (hop->stage == Hop::Stage::waiting && clock.now() < startBy) waitUntil(clock, hop->changed, lock, startBy);
  if (hop->stage == Hop::Stage::waiting) {
    hop->stage = Hop::Stage::abandoned;
    return std::nullopt;
  }
  hop->changed.wait(lock, [&] { return hop->stage == Hop::Stage::done; });
  return std::move(hop->result);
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
