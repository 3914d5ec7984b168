#pragma once
// Cancellable background work on its own thread, with cooperative cancellation
// through std::stop_token.
//
//   BackgroundTask task("model-download", [](std::stop_token stop) {
//     while (more()) {
//       throwIfCancelled(stop);   // or: if (stop.stop_requested()) return;
//       step();
//     }
//   });
//   task.cancel();   // the body sees stop_requested() and ends
//
// A body blocked on a condition variable is reached through
// std::condition_variable_any::wait(lock, stop, predicate) or a std::stop_callback.
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "kit/support/error.h"

namespace kestrova {

// Ends work that noticed a cancellation request; callers treat it as "no result",
// never as a failure to report.
class Cancelled : public Error {
 public:
  Cancelled() : Error("cancelled") {}
};

// Throws Cancelled when cancellation was requested.
inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled();
}

class BackgroundTask {
 public:
  using Body = std::function<void(std::stop_token)>;

  // An empty task: nothing runs, cancel() and join() do nothing.
  BackgroundTask() = default;
  // Starts `body` at once on a new thread named shortThreadName(name). A Cancelled
  // escaping the body ends it quietly; any other exception is logged.
  BackgroundTask(std::string name, Body body);
  // Requests cancellation and waits for the body to end (see detach()). Destroying
  // the task from its own thread does not deadlock: the thread is let go instead.
  ~BackgroundTask();
  BackgroundTask(BackgroundTask&&) noexcept = default;
  // Cancels and joins the task held before taking the other one.
  BackgroundTask& operator=(BackgroundTask&& other) noexcept;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Asks the body to stop; it stops when it next looks. Callable from any thread, any
  // number of times, also after detach().
  void cancel();
  bool isCancelled() const;
  // Whether the body is still running.
  bool isRunning() const;
  // Waits for the body to end, without cancelling it.
  void join();
  // Lets the body run to its end on its own; destruction then neither cancels nor
  // waits. cancel() still reaches it.
  void detach();
  // The token the body receives.
  std::stop_token stopToken() const;

 private:
  std::stop_source stop_{std::nostopstate};
  std::shared_ptr<std::atomic<bool>> running_;
  std::jthread thread_;
};

}  // namespace kestrova
