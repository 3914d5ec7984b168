// What a wake-up costs: one thread hands a turn to another and waits for it back, through
// the condition that timed waits use (an eventfd and a timerfd of the continuous clock
// under poll) beside the standard library's, and a serial queue's round trip.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit/support/clock.h"
#include "kit/support/serial_queue.h"

namespace {

using namespace kestrova;

// Two threads take turns; each turn is one notification and one wake-up. With a deadline
// the waiting side sleeps on the system clock's timer, as every timed wait does.
template <class Condition, class Wait>
void pingPong(benchmark::State& state, Wait wait) {
  std::mutex mutex;
  Condition condition;
  long turn = 0;
  bool done = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (long mine = 1;; mine += 2) {
      while (turn != mine && !done) wait(condition, lock);
      if (done) return;
      ++turn;
      condition.notify_all();
    }
  });
  std::unique_lock lock(mutex);
  for (auto _ : state) {
    const long expected = turn + 2;
    ++turn;
    condition.notify_all();
    while (turn != expected) wait(condition, lock);
  }
  done = true;
  condition.notify_all();
  lock.unlock();
  partner.join();
}

void BM_StandardConditionTurn(benchmark::State& state) {
  pingPong<std::condition_variable>(state, [](std::condition_variable& c, std::unique_lock<std::mutex>& l) { c.wait(l); });
}
BENCHMARK(BM_StandardConditionTurn)->UseRealTime();

void BM_TimedConditionTurn(benchmark::State& state) {
  pingPong<TimedCondition>(state, [](TimedCondition& c, std::unique_lock<std::mutex>& l) { c.wait(l); });
}
BENCHMARK(BM_TimedConditionTurn)->UseRealTime();

void BM_TimedConditionTurnWithADeadline(benchmark::State& state) {
  const auto clock = systemClock();
  pingPong<TimedCondition>(state, [&](TimedCondition& c, std::unique_lock<std::mutex>& l) {
    waitUntil(*clock, c, l, clock->now() + std::chrono::hours(1));
  });
}
BENCHMARK(BM_TimedConditionTurnWithADeadline)->UseRealTime();

void BM_SerialQueueRoundTrip(benchmark::State& state) {
  SerialQueue queue("bench.queue");
  for (auto _ : state) benchmark::DoNotOptimize(queue.sync([] { return 1; }));
}
BENCHMARK(BM_SerialQueueRoundTrip)->UseRealTime();

}  // namespace
