/*
 * Drives a shared owner that loads an int once, lends it out as counted leases and unloads it
 * after idle time. GatedLoader plays the load: waitForCall() tells the test that a load has begun,
 * and finish() lets it return 42 or throw. Concurrent tests hold acquires from other threads at
 * the gate, while the others open it first and acquire on the test thread. The gate is declared
 * before the owner because the loader keeps a pointer to it.
 */
#include "kit/support/shared_async_resource_owner.h"

#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct Policy {
  // In seconds: the eviction test is refused at 299 and succeeds at 300.
  double idleUnloadAfter = 300;
};

// A loader that blocks until the test lets it finish, counting its calls.
struct GatedLoader {
  std::mutex mutex;
  std::condition_variable changed;
  // Stays true once set, so a gate opened early lets later loads straight through.
  bool open = false;
  int calls = 0;
  // Read by the loader after it has dropped the mutex, as is beforeFinish, so tests set both
  // before finish() or while no load runs.
  bool fail = false;
  std::function<void(const std::function<void(const double&)>&)> beforeFinish;

  std::function<int(const std::function<void(const double&)>&)> loader() {
    return [this](const std::function<void(const double&)>& emit) {
      std::unique_lock lock(mutex);
      ++calls;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      lock.unlock();
      if (beforeFinish) beforeFinish(emit);
      if (fail) throw Error("load failed");
      return 42;
    };
  }
  void waitForCall() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls > 0; });
  }
  void finish() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

using Owner = SharedAsyncResourceOwner<int, double>;

TEST(SharedAsyncResourceOwner, ConcurrentAcquiresShareOneLoadAndItsProgress) {
  GatedLoader gate;
  Owner owner(gate.loader());
  std::mutex progressMutex;
  std::vector<std::pair<int, double>> progress;
  auto handler = [&](int who) {
    return [&, who](const double& p) {
      std::lock_guard lock(progressMutex);
      progress.emplace_back(who, p);
    };
  };
  auto first = std::async(std::launch::async, [&] { return owner.acquire(handler(1)); });
  // The first acquire has to be inside the load before the others start; that makes its callback
  // the one sure to be registered and puts {1, 0.5} at the front.
  gate.waitForCall();
  auto second = std::async(std::launch::async, [&] { return owner.acquire(handler(2)); });
  auto third = std::async(std::launch::async, [&] { return owner.acquire(handler(3)); });
  gate.beforeFinish = [](const std::function<void(const double&)>& emit) { emit(0.5); };
  // The joiners may not have added their callbacks yet; progress reaches those that had.
  gate.finish();
  auto a = first.get();
  auto b = second.get();
  auto c = third.get();
  EXPECT_EQ(gate.calls, 1);
  EXPECT_EQ(a->value(), 42);
  EXPECT_EQ(c->value(), 42);
  EXPECT_EQ(owner.activeBorrowCount(), 3);
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<int, double>{1, 0.5}));
}

TEST(SharedAsyncResourceOwner, LoadedOwnerLendsAtOnce) {
  GatedLoader gate;
  gate.finish();
  Owner owner(gate.loader());
  auto first = owner.acquire();
  bool progressed = false;
  auto second = owner.acquire([&](const double&) { progressed = true; });
  EXPECT_EQ(gate.calls, 1);
  EXPECT_FALSE(progressed);
  EXPECT_EQ(owner.activeBorrowCount(), 2);
}

TEST(SharedAsyncResourceOwner, FailedLoadReachesEveryWaiterAndIsRetried) {
  GatedLoader gate;
  gate.fail = true;
  Owner owner(gate.loader());
  auto first = std::async(std::launch::async, [&] { return owner.acquire(); });
  gate.waitForCall();
  auto second = std::async(std::launch::async, [&] { return owner.acquire(); });
  gate.finish();
  EXPECT_THROW(first.get(), Error);
  EXPECT_THROW(second.get(), Error);
  EXPECT_FALSE(owner.isLoaded());
  gate.fail = false;
  // The second acquire may have joined the failing load or come after it and started another, so
  // the count can be 1 or 2 here and the retry is measured against it.
  const int callsBefore = gate.calls;
  EXPECT_EQ(owner.acquire()->value(), 42);
  EXPECT_EQ(gate.calls, callsBefore + 1);
}

TEST(SharedAsyncResourceOwner, CancelledWaiterIsNotCountedAndTheResourceStays) {
  GatedLoader gate;
  Owner owner(gate.loader());
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return owner.acquire({}, stop.get_token()); });
  gate.waitForCall();
  // Requested while the load is held at the gate, so the waiter cannot already have its lease.
  stop.request_stop();
  gate.finish();
  EXPECT_THROW(waiter.get(), Cancelled);
  EXPECT_EQ(owner.activeBorrowCount(), 0);
  EXPECT_TRUE(owner.isLoaded());
}

TEST(SharedAsyncResourceOwner, LeasesReleaseOnceAndEvictionWaitsForIdleTime) {
  auto clock = std::make_shared<ManualClock>();
  GatedLoader gate;
  gate.finish();
  Owner owner(gate.loader(), clock);
  const Policy policy;
  EXPECT_FALSE(owner.evictIfIdle(policy, clock->now()));  // nothing loaded

  auto lease = owner.acquire();
  auto dropped = owner.acquire();
  dropped.reset();  // destruction releases
  EXPECT_EQ(owner.activeBorrowCount(), 1);
  lease->release();
  // A second release is ignored; counting it would give -1.
  lease->release();
  EXPECT_EQ(owner.activeBorrowCount(), 0);

  clock->advance(std::chrono::seconds(299));
  EXPECT_FALSE(owner.evictIfIdle(policy, clock->now()));
  EXPECT_TRUE(owner.isLoaded());
  // A NaN limit refuses eviction even an hour further on.
  EXPECT_FALSE(owner.evictIfIdle(Policy{std::nan("")}, clock->now() + std::chrono::hours(1)));
  // 299 + 1 reaches the limit of 300 exactly, which is enough, and the refused attempts have not
  // restarted the idle time.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(owner.evictIfIdle(policy, clock->now()));
  EXPECT_FALSE(owner.isLoaded());
}

TEST(SharedAsyncResourceOwner, OutstandingLeaseBlocksEvictionAndOutlivesTheOwner) {
  auto clock = std::make_shared<ManualClock>();
  GatedLoader gate;
  gate.finish();
  auto owner = std::make_unique<Owner>(gate.loader(), clock);
  auto lease = owner->acquire();
  clock->advance(std::chrono::hours(1));
  // The hour is far over the limit of 300 s, so the refusal comes from the lease alone.
  EXPECT_FALSE(owner->evictIfIdle(Policy{}, clock->now()));
  owner.reset();
  EXPECT_EQ(lease->value(), 42);
  lease->release();
}

}  // namespace
}  // namespace kestrova
