#pragma once
// Owns one resource that is expensive to load (a model in memory) and shared by
// concurrent users. The first acquire starts the load; callers arriving meanwhile wait
// for the same load and each receives its progress; every caller gets a lease. The
// resource is dropped again only by evictIfIdle, when no lease is out, no load runs and
// the idle time has passed.
//
// acquire() blocks the calling thread until the load ends; callers run it on background
// work. The loader runs on a thread of its own, so cancelling one waiter never cancels
// the shared load.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "kit/support/clock.h"
#include "kit/support/task.h"
#include "kit/support/thread_name.h"
#include "kit/support/uuid.h"

namespace kestrova {

// The progress callbacks of one load, called in the order they were added. Handlers run
// outside the lock, so a handler may take other locks.
template <class Progress>
class SharedResourceProgressObservers {
 public:
  using Handler = std::function<void(const Progress&)>;
  void add(Handler handler) {
    if (!handler) return;
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
  }
  void emit(const Progress& progress) {
    std::vector<Handler> copy;
    {
      std::lock_guard lock(mutex_);
      copy = handlers_;
    }
    for (const auto& handler : copy) handler(progress);
  }

 private:
  std::mutex mutex_;
  std::vector<Handler> handlers_;
};

template <class Resource, class Progress>
class SharedAsyncResourceOwner {
 public:
  using ProgressHandler = std::function<void(const Progress&)>;
  // Produces the resource or throws; `emit` may be called from any thread.
  using Loader = std::function<Resource(const ProgressHandler& emit)>;

  // A borrowed resource. Releases its borrow exactly once: by release() or on destruction.
  class Lease {
   public:
    Lease(Resource value, std::function<void()> releaseAction)
        : value_(std::move(value)), releaseAction_(std::move(releaseAction)) {}
    ~Lease() { release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    const Resource& value() const { return value_; }
    void release() {
      std::function<void()> action;
      {
        std::lock_guard lock(mutex_);
        action = std::exchange(releaseAction_, nullptr);
      }
      if (action) action();
    }

   private:
    Resource value_;
    std::mutex mutex_;
    std::function<void()> releaseAction_;
  };

  explicit SharedAsyncResourceOwner(Loader loader, std::shared_ptr<Clock> clock = nullptr)
      : state_(std::make_shared<State>(std::move(loader), clock ? std::move(clock) : systemClock())) {}

  // A lease on the resource, loading it first when needed. Rethrows the loader's error;
  // throws Cancelled when `stop` was requested by the time the load ended (the resource
  // then stays loaded for the others and no borrow is counted).
  std::unique_ptr<Lease> acquire(ProgressHandler onProgress = {}, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    if (state_->resource) return lendLocked();

    std::shared_ptr<Load> load;
    UUID token;
    if (state_->load) {
      load = state_->load;
      if (onProgress && state_->observers) state_->observers->add(std::move(onProgress));
      token = state_->loadID.value_or(UUID::random());
    } else {
      auto observers = std::make_shared<SharedResourceProgressObservers<Progress>>();
      observers->add(std::move(onProgress));
      load = std::make_shared<Load>();
      state_->load = load;
      state_->observers = observers;
      state_->loadID = UUID::random();
      token = *state_->loadID;
      std::thread([state = state_, load, observers] {
        setCurrentThreadName("resource-load");
        std::optional<Resource> value;
        std::exception_ptr error;
        try {
          value.emplace(state->loader([&observers](const Progress& p) { observers->emit(p); }));
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard guard(state->mutex);
        load->value = std::move(value);
        load->error = error;
        load->done = true;
        state->changed.notify_all();
      }).detach();
    }

    state_->changed.wait(lock, [&] { return load->done; });
    const bool ownsLoad = state_->loadID == token;
    if (ownsLoad) {
      state_->load.reset();
      state_->loadID.reset();
      state_->observers.reset();
    }
    if (load->error) std::rethrow_exception(load->error);
    if (!state_->resource) state_->resource = load->value;
    if (stop.stop_requested()) throw Cancelled();
    return lendLocked();
  }

  bool isLoaded() const {
    std::lock_guard lock(state_->mutex);
    return state_->resource.has_value();
  }

  int activeBorrowCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->borrowers;
  }

  // Drops the resource when no lease is out, no load runs, and at least
  // policy.idleUnloadAfter seconds have passed since the last lease or release.
  template <class Policy>
  bool evictIfIdle(const Policy& policy, TimePoint now) {
    std::lock_guard lock(state_->mutex);
    if (state_->borrowers != 0 || state_->load || !state_->resource || !state_->lastUsed) return false;
    const double idle = toSecondsSigned(now - *state_->lastUsed);
    const double limit = policy.idleUnloadAfter;
    if (std::isnan(idle) || std::isnan(limit) || !(idle >= limit)) return false;
    state_->resource.reset();
    state_->lastUsed.reset();
    return true;
  }

 private:
  struct Load {
    bool done = false;
    std::optional<Resource> value;
    std::exception_ptr error;
  };

  struct State {
    State(Loader l, std::shared_ptr<Clock> c) : loader(std::move(l)), clock(std::move(c)) {}
    Loader loader;
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Resource> resource;
    std::shared_ptr<Load> load;
    std::optional<UUID> loadID;
    std::shared_ptr<SharedResourceProgressObservers<Progress>> observers;
    int borrowers = 0;
    std::optional<TimePoint> lastUsed;
  };

  static double toSecondsSigned(Duration d) { return std::chrono::duration<double>(d).count(); }

  // Called with the state's mutex held.
  std::unique_ptr<Lease> lendLocked() {
    ++state_->borrowers;
    state_->lastUsed = state_->clock->now();
    std::weak_ptr<State> weak = state_;
    return std::make_unique<Lease>(*state_->resource, [weak] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->borrowers = std::max(state->borrowers - 1, 0);
        state->lastUsed = state->clock->now();
      }
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace kestrova
