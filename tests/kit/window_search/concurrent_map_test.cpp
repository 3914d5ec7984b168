// The bounded concurrent map: its limit, its sliding window, its order and its failures.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "kit/window_search/concurrent_map.h"

namespace kestrova {
namespace {

// What the transforms did, in order, and how many ran at once; transforms wait on it
// for each other. Waits end after a long guard so that a broken map fails instead of
// hanging.
class Board {
 public:
  // Event and counters change under one lock, so the recorded order agrees with the counts that
  // waiting transforms see.
  void start(int i) {
    std::lock_guard lock(mutex_);
    events_.push_back("start " + std::to_string(i));
    ++started_;
    // The increment happens before the comparison, so the peak includes the transform that is just
    // starting.
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    // Waiters share one condition variable but wait for different counts. Waking just one could
    // pick a thread whose count is not yet reached and leave the right one asleep.
    changed_.notify_all();
  }
  void end(int i) {
    std::lock_guard lock(mutex_);
    events_.push_back("end " + std::to_string(i));
    --inFlight_;
    ++ended_;
    changed_.notify_all();
  }
  void waitForStarted(int count) { waitUntil([&] { return started_ >= count; }); }
  void waitForEnded(int count) { waitUntil([&] { return ended_ >= count; }); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  int inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
  }

 private:
  template <class Predicate>
  void waitUntil(Predicate done) {
    // The wait releases this lock while it sleeps, which is what lets other transforms record
    // their start or end.
    std::unique_lock lock(mutex_);
    // The result is the predicate's last value, so a timeout is recorded as a failure and the
    // transform then carries on to its end.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), done)) ADD_FAILURE() << "a transform waited in vain";
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  // The first two only grow, which is why waiters may test with "at least"; the third falls again
  // with each end.
  int started_ = 0, ended_ = 0, inFlight_ = 0, maxInFlight_ = 0;
};

std::vector<int> upTo(int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(i);
  return v;
}

TEST(ConcurrentMap, EmptyInputRunsNothing) {
  int calls = 0;
  const auto out = concurrentMap(std::vector<int>{}, 4, [&](int i) {
    ++calls;
    return i;
  });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(calls, 0);
}

TEST(ConcurrentMap, ALimitOfOneOrLessRunsStrictlyInInputOrder) {
  // Zero and negative limits must behave as 1. Two transforms at once could interleave their
  // events and break the exact list below.
  for (int limit : {1, 0, -3}) {
    SCOPED_TRACE(limit);
    Board board;
    const auto out = concurrentMap(upTo(3), limit, [&](int i) {
      board.start(i);
      board.end(i);
      return i * 10;
    });
    EXPECT_EQ(out, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(board.events(), (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
  }
}

TEST(ConcurrentMap, ALimitAboveTheCountStartsAllAtOnceAndKeepsInputOrderWhateverFinishesFirst) {
  Board board;
  // Each waits until all three run, then they finish last to first.
  const auto out = concurrentMap(upTo(3), 8, [&](int i) {
    board.start(i);
    board.waitForStarted(3);
    // Transform 2 waits for no end, 1 for one end and 0 for two, which forces the order 2, 1, 0.
    board.waitForEnded(2 - i);
    board.end(i);
    return std::to_string(i);
  });
  EXPECT_EQ(out, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(board.maxInFlight(), 3);
  const auto events = board.events();
  // The first three events are the starts, whose order is left open, so only the rest is compared.
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
            (std::vector<std::string>{"end 2", "end 1", "end 0"}));
}

TEST(ConcurrentMap, TheWindowSlidesWithoutEverExceedingTheLimit) {
  Board board;
  const auto out = concurrentMap(upTo(10), 2, [&](int i) {
    board.start(i);
    // Without this wait the first transform could end before the second starts, and the peak might
    // stay at 1.
    if (i < 2) board.waitForStarted(2);  // the first two run together
    board.end(i);
    return i + 1;
  });
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(board.maxInFlight(), 2);
  // One named copy is needed, because events() returns a new vector each time and iterators from
  // two copies cannot be compared.
  const auto events = board.events();
  const auto firstEnd = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("end"); });
  const auto thirdStart = std::find(events.begin(), events.end(), "start 2");
  EXPECT_LT(firstEnd, thirdStart);
}

TEST(ConcurrentMap, AThrowingTransformIsRethrownOnceTheStartedOnesHaveEnded) {
  Board board;
  try {
    concurrentMap(upTo(6), 3, [&](int i) {
      board.start(i);
      // Holds all three until they have started, so the throw happens after the others are under
      // way.
      board.waitForStarted(3);
      if (i == 1) {
        // The throw skips the call further down, so the end is recorded here; otherwise the count
        // in flight would stay at 1.
        board.end(i);
        throw std::runtime_error("unreadable window");
      }
      board.end(i);
      return i;
    });
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unreadable window");
  }
  // A transform still running after the rethrow would show up here as a count above zero.
  EXPECT_EQ(board.inFlight(), 0);
}

}  // namespace
}  // namespace kestrova
