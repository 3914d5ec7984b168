/*
 * Runs bodies on background tasks and checks how they end: by cancellation, by destruction of the
 * handle, by release after a detach, or by an exception. Blocking bodies wait on a Latch, and a
 * started promise tells the test that the body is running where that matters. Results in plain
 * locals are read after join() or the destructor, which wait for the body.
 */
#include "kit/support/task.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

// Blocks the calling body until `open` is set or cancellation reaches it.
struct Latch {
  std::mutex mutex;
  // The _any variant is needed: it has the wait that takes a stop token.
  std::condition_variable_any changed;
  bool open = false;

  // True when cancellation ended the wait.
  bool waitOrCancel(std::stop_token stop) {
    std::unique_lock lock(mutex);
    // The wait returns the predicate's last value, so an open latch yields false here even if a
    // stop was requested too.
    return !changed.wait(lock, stop, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

TEST(BackgroundTask, CancellationReachesARunningBody) {
  Latch latch;
  std::promise<void> started;
  bool endedByCancel = false;
  BackgroundTask task("test.cancel", [&](std::stop_token stop) {
    started.set_value();
    endedByCancel = latch.waitOrCancel(stop);
  });
  started.get_future().wait();
  EXPECT_TRUE(task.isRunning());
  EXPECT_FALSE(task.isCancelled());

  task.cancel();
  task.join();
  EXPECT_TRUE(endedByCancel);
  EXPECT_TRUE(task.isCancelled());
  EXPECT_FALSE(task.isRunning());
}

TEST(BackgroundTask, DestructionCancelsAndWaitsForTheBody) {
  Latch latch;
  std::promise<void> started;
  bool finished = false;
  {
    BackgroundTask task("test.scope", [&](std::stop_token stop) {
      started.set_value();
      // The latch is not released in this test, so the destructor's cancellation is what ends the
      // wait.
      latch.waitOrCancel(stop);
      finished = true;
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(BackgroundTask, DetachedTaskOutlivesItsHandleUncancelled) {
  Latch latch;
  // A promise, because the handle is gone by the time the result is read.
  std::promise<bool> ended;
  std::stop_token token;
  {
    BackgroundTask task("test.detach", [&](std::stop_token stop) { ended.set_value(latch.waitOrCancel(stop)); });
    token = task.stopToken();
    task.detach();
  }
  EXPECT_FALSE(token.stop_requested());
  latch.release();
  EXPECT_FALSE(ended.get_future().get());  // ended by the latch, not by a cancellation
}

TEST(BackgroundTask, CancelledEndsQuietlyOtherErrorsAreLogged) {
  struct Case {
    const char* name;
    std::function<void(std::stop_token)> body;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](std::stop_token) { throw Cancelled(); }, false},
      {"checked",
       [](std::stop_token stop) {
         // A source of the body's own makes the second check throw whatever the state of the
         // task's token.
         std::stop_source source;
         source.request_stop();
         throwIfCancelled(stop);  // not yet cancelled: goes on
         throwIfCancelled(source.get_token());
       },
       false},
      {"failure", [](std::stop_token) { throw std::runtime_error("disk full"); }, true},
  };
  for (const auto& c : cases) {
    testing::ScopedLogCapture capture;
    { BackgroundTask task(c.name, c.body); }
    EXPECT_EQ(capture->contains("disk full"), c.logged) << c.name;
    // The count catches a cancellation logged under other words, which the text search would miss.
    EXPECT_EQ(capture->records().size(), c.logged ? 1u : 0u) << c.name;
  }
}

TEST(BackgroundTask, AnEmptyOrMovedFromTaskDoesNothing) {
  BackgroundTask empty;
  empty.cancel();
  empty.join();
  EXPECT_FALSE(empty.isRunning());
  EXPECT_FALSE(empty.isCancelled());

  Latch latch;
  BackgroundTask first("test.move", [&](std::stop_token stop) { latch.waitOrCancel(stop); });
  BackgroundTask second = std::move(first);
  // Has to leave the body alone: it now belongs to second.
  first.cancel();
  EXPECT_FALSE(second.isCancelled());
  second.cancel();
  second.join();
  EXPECT_FALSE(second.isRunning());
}

}  // namespace
}  // namespace kestrova
