// The engine's decoder pool with made-up decoders: what it keeps, frees and loads, and at
// which priority the threads it starts run when a stop left a take's thread lowered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kit/support/error.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/decoder_pool.h"

namespace kestrova::pocketsphinx {
namespace {

int ownPriority() { return getpriority(PRIO_PROCESS, 0); }

// A process already at the lowest priority has no lower one to tell apart.
bool atTheLowestPriority() { return ownPriority() >= 19; }

// Loads count themselves and note the priority they ran at; decoders count themselves.
struct Loads {
  std::mutex mutex;
  std::vector<int> priorities;
  std::atomic<int> alive = 0;
  std::atomic<bool> failing = false;
};

class FakeDecoder final : public PooledDecoder {
 public:
  explicit FakeDecoder(std::shared_ptr<Loads> loads) : loads_(std::move(loads)) { ++loads_->alive; }
  ~FakeDecoder() override { --loads_->alive; }

 private:
  std::shared_ptr<Loads> loads_;
};

std::shared_ptr<DecoderPool> poolFor(const std::shared_ptr<Loads>& loads, std::size_t most = 3) {
  return DecoderPool::make(
      [loads]() -> std::unique_ptr<PooledDecoder> {
        {
          std::lock_guard lock(loads->mutex);
          loads->priorities.push_back(ownPriority());
        }
        if (loads->failing) throw Error("no model here");
        return std::make_unique<FakeDecoder>(loads);
      },
      most);
}

template <class Condition>
bool within(std::chrono::steady_clock::duration limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `body` on a thread of its own at the lowest priority, as a take's thread that a stop
// left finishing late work.
template <class Body>
void onLoweredThread(Body body) {
  std::thread([&] {
    DecoderPool::lowerThisThread();
    body();
  }).join();
}

TEST(DecoderPoolTest, ATakeAfterAStoppedOneHasItsDecoderLoadedAtTheNormalPriority) {
  if (atTheLowestPriority()) GTEST_SKIP() << "the process runs at the lowest priority already";
  const int normal = ownPriority();
  const struct {
    const char* name;
    // Whether the stopped take's decoder is freed (a long utterance) or given back.
    bool freed;
  } cases[] = {{"a decoder freed by the stopped take", true}, {"a decoder given back by it", false}};
  for (const auto& c : cases) {
    auto loads = std::make_shared<Loads>();
    const auto pool = poolFor(loads);
    ASSERT_TRUE(pool->prepare({})) << c.name;
    DecoderPool::Lease stopped = pool->acquire({});

    // The next take asks while the stopped one still finishes its end pass: it does not
    // wait for that decoder, and its own loads at the normal priority.
    DecoderPool::Lease next = pool->acquire({});
    EXPECT_TRUE(next.decoder) << c.name;

    // The stopped take lets go on its lowered thread: no thread is started from there.
    onLoweredThread([&] {
      if (c.freed) {
        pool->free(std::move(stopped));
      } else {
        pool->giveBack(std::move(stopped));
      }
    });
    pool->giveBack(std::move(next));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return pool->held() == 1 && loads->alive == 1; }))
        << c.name << ": " << pool->held() << " held, " << loads->alive << " alive";
    std::lock_guard lock(loads->mutex);
    EXPECT_EQ(loads->priorities, (std::vector<int>{normal, normal})) << c.name;
  }
}

TEST(DecoderPoolTest, ALoweredThreadThatLeavesThePoolEmptyLeavesTheNextLoadToATake) {
  if (atTheLowestPriority()) GTEST_SKIP() << "the process runs at the lowest priority already";
  const int normal = ownPriority();
  auto loads = std::make_shared<Loads>();
  const auto pool = poolFor(loads);
  DecoderPool::Lease lease = pool->acquire({});
  onLoweredThread([&] { pool->free(std::move(lease)); });
  EXPECT_EQ(pool->held(), 0u) << "a load was started from the lowered thread";
  EXPECT_FALSE(pool->isLoaded());

  // Freed by a thread at the normal priority, the pool loads one again, as a prepared
  // engine keeps one ready.
  lease = pool->acquire({});
  pool->free(std::move(lease));
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return pool->isLoaded() && loads->alive == 1; }));
  std::lock_guard lock(loads->mutex);
  EXPECT_EQ(loads->priorities, (std::vector<int>{normal, normal, normal}));
}

TEST(DecoderPoolTest, HoldsAtMostItsLimitAndFreesWhatItDoesNotKeep) {
  auto loads = std::make_shared<Loads>();
  const auto pool = poolFor(loads, 2);
  DecoderPool::Lease first = pool->acquire({});
  DecoderPool::Lease second = pool->acquire({});
  EXPECT_EQ(pool->held(), 2u);

  // A third take waits for one to come back; its stop ends the wait.
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return pool->acquire(stop.get_token()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_THROW(waiting.get(), Cancelled);

  auto served = std::async(std::launch::async, [&] { return pool->acquire({}); });
  pool->giveBack(std::move(first));
  DecoderPool::Lease third = served.get();
  EXPECT_TRUE(third.decoder);

  // Back from their takes, one is kept idle; an unload frees it, and one lent out then is
  // freed when it comes back.
  pool->giveBack(std::move(third));
  EXPECT_EQ(pool->held(), 2u);
  pool->unload();
  EXPECT_EQ(pool->held(), 1u);
  pool->giveBack(std::move(second));
  EXPECT_EQ(pool->held(), 0u);
  EXPECT_EQ(loads->alive, 0);

  // A load that fails is told to the take that waits for it, and to prepare().
  loads->failing = true;
  EXPECT_THROW(pool->acquire({}), Error);
  EXPECT_THROW(pool->prepare({}), Error);
  EXPECT_EQ(pool->held(), 0u);
}

}  // namespace
}  // namespace kestrova::pocketsphinx
