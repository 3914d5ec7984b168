/*
 * Covers two ways of letting a single result win. A one-shot promise keeps the first resolve or
 * reject, hands it to callbacks registered before or after and to its future, and answers false to
 * later attempts. A generation gate gives each request a number and passes only the newest, until
 * it is invalidated. The last test combines a gate with a worker queue and a hand-run main loop,
 * where a superseded result arrives late.
 */
#include "kit/support/one_shot_promise.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/support/generation_gate.h"
#include "kit/support/main_executor.h"
#include "kit/support/serial_queue.h"
#include "kit/support/task.h"

namespace kestrova {
namespace {

// Reading the value of a rejected outcome throws the stored error, so both kinds are flattened
// into one string that the case table can compare.
std::string describe(const OneShotPromise<std::string>::Outcome& outcome) {
  try {
    return "value " + outcome.value();
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

TEST(OneShotPromise, KeepsTheFirstOutcomeOnly) {
  struct Case {
    const char* name;
    // Attempts are stored as functions of a promise because each case makes a fresh one.
    std::vector<std::function<bool(OneShotPromise<std::string>&)>> attempts;
    std::vector<bool> accepted;
    std::string outcome;
  };
  auto value = [](std::string v) { return [v](OneShotPromise<std::string>& p) { return p.resolve(v); }; };
  auto error = [](std::string m) { return [m](OneShotPromise<std::string>& p) { return p.reject(std::runtime_error(m)); }; };
  auto cancelled = [](OneShotPromise<std::string>& p) { return p.reject(Cancelled()); };
  const std::vector<Case> cases = {
      {"value then value", {value("first"), value("second")}, {true, false}, "value first"},
      {"value then error", {value("answer"), error("timed out")}, {true, false}, "value answer"},
      {"error then value", {error("timed out"), value("late answer")}, {true, false}, "error timed out"},
      {"cancel then value", {cancelled, value("late")}, {true, false}, "error cancelled"},
  };
  for (const auto& c : cases) {
    OneShotPromise<std::string> promise;
    std::vector<std::string> early;
    promise.onResolved([&](const auto& outcome) { early.push_back(describe(outcome)); });
    std::vector<bool> accepted;
    for (const auto& attempt : c.attempts) accepted.push_back(attempt(promise));
    std::vector<std::string> late;
    // Registered after the outcome is settled, this callback must still run, once and before
    // onResolved returns, as the vector is checked without any wait.
    promise.onResolved([&](const auto& outcome) { late.push_back(describe(outcome)); });

    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_TRUE(promise.isResolved()) << c.name;
    EXPECT_EQ(early, std::vector<std::string>{c.outcome}) << c.name;
    EXPECT_EQ(late, std::vector<std::string>{c.outcome}) << c.name;
    std::string viaFuture;
    try {
      // The future is first asked for after resolution, so the promise must have kept the outcome
      // and not merely passed it to the callbacks.
      viaFuture = "value " + promise.future().get();
    } catch (const std::exception& e) {
      viaFuture = std::string("error ") + e.what();
    }
    EXPECT_EQ(viaFuture, c.outcome) << c.name;
  }
}

TEST(OneShotPromise, OneOfManyRacingProducersWins) {
  OneShotPromise<int> promise;
  std::atomic<int> winners{0};
  std::atomic<int> callbacks{0};
  promise.onResolved([&](const auto&) { ++callbacks; });
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    // Each thread works on its own copy of the promise, and the copies must share one state,
    // otherwise all eight would win. The index is copied too, as the loop goes on changing it.
    racers.emplace_back([promise, i, &winners]() mutable {
      if (promise.resolve(i)) ++winners;
    });
  }
  for (auto& racer : racers) racer.join();
  // With all racers joined the counts below are final; the value is whichever index from 0 to 7
  // came first.
  const int value = promise.future().get();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_GE(value, 0);
  EXPECT_LT(value, 8);
}

TEST(OneShotPromise, VoidPromiseSignalsOnce) {
  OneShotPromise<void> done;
  EXPECT_FALSE(done.isResolved());
  EXPECT_TRUE(done.resolve());
  EXPECT_FALSE(done.reject(std::runtime_error("late")));
  EXPECT_NO_THROW(done.future().get());
}

TEST(GenerationGate, OnlyTheLatestGenerationPasses) {
  GenerationGate gate;
  // A default token must fail even before the first next(), so a holder that was never given a
  // generation cannot pass.
  EXPECT_FALSE(gate.isCurrent(GenerationGate::Token{}));
  const auto first = gate.next();
  EXPECT_TRUE(gate.isCurrent(first));
  const auto second = gate.next();
  EXPECT_FALSE(gate.isCurrent(first));
  EXPECT_TRUE(gate.isCurrent(second));
  gate.invalidate();
  EXPECT_FALSE(gate.isCurrent(second));
  EXPECT_FALSE(gate.ifCurrent(second, [] { ADD_FAILURE() << "stale work ran"; }));
}

TEST(LatestGenerationGate, CountsFromZeroAndWraps) {
  LatestGenerationGate gate;
  EXPECT_EQ(gate.begin(), 1u);
  EXPECT_EQ(gate.begin(), 2u);
  EXPECT_FALSE(gate.accepts(1));
  EXPECT_TRUE(gate.accepts(2));
  gate.invalidate();
  EXPECT_FALSE(gate.accepts(2));

  // Seeded with the largest value, the next begin() wraps to 0, and 0 must then be accepted like
  // any other generation.
  LatestGenerationGate last{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(last.begin(), 0u);
  EXPECT_TRUE(last.accepts(0));
}

TEST(GenerationGate, AStaleBackgroundResultIsDropped) {
  // Two requests computed in the background; the first finishes last but was
  // superseded, so only the second result is applied on the main thread.
  ManualRunLoop main;
  SerialQueue worker("test.gate");
  GenerationGate gate;
  std::vector<std::string> applied;
  auto request = [&](std::string query) {
    // The generation is taken when the request is made, not when its work runs. Taken inside the
    // closure, the slow first request would get the newest number and win.
    const auto generation = gate.next();
    return [&, generation, query] {
      // The check happens on the main thread just before the result is applied, so a request
      // superseded while its result waits in the loop is dropped too.
      main.post([&, generation, query] { gate.ifCurrent(generation, [&] { applied.push_back(query); }); });
    };
  };
  auto slow = request("first");
  auto fast = request("second");
  // Each sync returns once its work is done, which fixes the order of the posts: "second" is
  // queued first, then the stale "first".
  worker.sync(fast);
  worker.sync(slow);
  main.runUntilIdle();
  EXPECT_EQ(applied, std::vector<std::string>{"second"});

  // After invalidation (a shut-down) even the latest result is dropped.
  auto pending = request("third");
  // No newer request exists here, so it is the invalidation alone that makes the third generation
  // stale.
  gate.invalidate();
  worker.sync(pending);
  main.runUntilIdle();
  EXPECT_EQ(applied, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace kestrova
