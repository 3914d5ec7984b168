#pragma once
// A serial queue: one named thread that runs submitted work one piece at a time, in
// submission order.
//
//   SerialQueue queue("com.tarq.kestrova.engine");
//   queue.async([] { ... });                       // later, on the queue
//   int n = queue.sync([] { return 42; });        // waits for the result
//   queue.asyncAfter(std::chrono::milliseconds(16), [] { ... });
//
// Delayed work becomes due when the queue's clock reaches its deadline; due work
// joins the end of the line. With a ManualClock nothing sleeps: advancing the clock
// wakes the queue, and a following sync() returns only after every piece that was
// due by then has run.
//
// Shutdown (shutdown() or the destructor) drains: work submitted before it still
// runs, delayed work that is not yet due is dropped, and the thread is joined.
// Submissions after shutdown are refused.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "kit/support/clock.h"
#include "kit/support/error.h"

namespace kestrova {

class SerialQueue {
 public:
  // Thrown by sync() on a queue that has shut down.
  class Stopped : public Error {
   public:
    Stopped() : Error("the queue has shut down") {}
  };

  // `name` in full (reverse-domain names are fine): the thread gets
  // shortThreadName(name). The system clock when `clock` is null.
  explicit SerialQueue(std::string name, std::shared_ptr<Clock> clock = nullptr);
  // Shuts down and joins. Destroying the queue from its own thread does not deadlock:
  // the thread finishes the remaining work and ends by itself.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const;
  const Clock& clock() const;

  // Queues `work`; false (and nothing queued) after shutdown. An exception escaping
  // `work` is logged and does not stop the queue.
  bool async(std::function<void()> work);

  // Delayed work as queued: false (and nothing queued) after shutdown. cancel() takes
  // it back.
  struct Delayed {
    bool queued = false;
    TimePoint deadline;
    std::uint64_t sequence = 0;
    explicit operator bool() const { return queued; }
  };

  // Queues `work` to run once `delay` has passed on the queue's clock (negative
  // counts as zero).
  Delayed asyncAfter(Duration delay, std::function<void()> work);
  // Queues `work` to run once the queue's clock reaches `deadline` (at once when it has).
  Delayed asyncAt(TimePoint deadline, std::function<void()> work);
  // Drops delayed work that has not become due yet, with what it holds, and lets the
  // queue's thread sleep on to the next deadline; true when it was still waiting. Work
  // already due or run stays as it is. Any thread.
  bool cancel(const Delayed& work);
  // How many pieces of delayed work wait for their deadline.
  std::size_t delayedCount() const;

  // Runs `work` on the queue and returns its result, rethrowing its exception.
  // Called on the queue's own thread it runs `work` inline at once (it would
  // otherwise wait for itself). Throws Stopped after shutdown.
  template <class F>
    requires std::invocable<F&>
  std::invoke_result_t<F&> sync(F&& work) {
    using Result = std::invoke_result_t<F&>;
    if (isCurrent()) return work();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    auto future = task->get_future();
    if (!enqueue([task] { (*task)(); })) throw Stopped();
    return future.get();
  }

  // Whether the caller is running on this queue's thread.
  bool isCurrent() const;

  // Stops taking work, runs what was submitted, drops delayed work not yet due and
  // joins the thread (unless called on the queue itself). Idempotent.
  void shutdown();

 private:
  struct State;
  bool enqueue(std::function<void()> work);

  std::shared_ptr<State> state_;
  std::thread thread_;
  ClockSubscription wakeOnAdvance_;
};

// The queue for short delayed jobs (timeouts, watchdogs) on `clock`, shared by everyone
// who asks with the same clock while one of them holds it; the process's continuous
// clock's queue lives as long as the program. A job there must be quick and must not
// block. Its thread sleeps until the next job is due, so an idle program never wakes.
std::shared_ptr<SerialQueue> sharedTimerQueue(const std::shared_ptr<Clock>& clock);

}  // namespace kestrova
