/*
 * Keeps the catalog, the probes and the last answers behind one mutex. probe() copies what it
 * needs under the lock, runs the probe unlocked through withTimeout, then locks again to store the
 * answer; probeAll() repeats this over a copy of the order. runWithin starts the operation on a
 * child thread, sleeps until it ends, the deadline passes or a stop is requested, and then joins
 * the child.
 */
#include "kit/models/model_registry.h"

#include <thread>

#include "kit/support/thread_name.h"

namespace kestrova {

ModelRegistry::ModelRegistry(Duration timeout, std::shared_ptr<Clock> clock)
    : timeout_(timeout), clock_(clock ? std::move(clock) : systemClock()) {}

void ModelRegistry::register_(const ModelDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  // Has to be asked before the insert below, after which the id would look known and never enter
  // the order.
  if (!descriptors_.count(descriptor.id)) order_.push_back(descriptor.id);
  descriptors_.insert_or_assign(descriptor.id, descriptor);
}

void ModelRegistry::register_(const std::vector<ModelDescriptor>& descriptors) {
  for (const auto& descriptor : descriptors) register_(descriptor);
}

void ModelRegistry::replaceCatalog(const std::vector<ModelDescriptor>& descriptors) {
  {
    // Released before register_ runs, because register_ takes the same non-recursive mutex and
    // would deadlock.
    std::lock_guard lock(mutex_);
    descriptors_.clear();
    order_.clear();
  }
  register_(descriptors);
}

void ModelRegistry::setProbe(Probe probe, BackendCategory for_) {
  std::lock_guard lock(mutex_);
  probes_.insert_or_assign(for_, std::move(probe));
}

std::vector<ModelDescriptor> ModelRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<ModelDescriptor> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(descriptors_.at(id));
  return out;
}

std::vector<ModelDescriptor> ModelRegistry::descriptors(ModelModality for_) const {
  std::vector<ModelDescriptor> out = all();
  std::erase_if(out, [&](const ModelDescriptor& d) { return d.modality != for_; });
  return out;
}

std::optional<ModelInfo> ModelRegistry::cached(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = cache_.find(id);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

std::optional<ModelInfo> ModelRegistry::probe(const std::string& id, std::stop_token stop) {
  ModelDescriptor descriptor;
  Probe probe;
  {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(id);
    if (it == descriptors_.end()) return std::nullopt;
    descriptor = it->second;
    if (const auto installed = probes_.find(descriptor.category); installed != probes_.end()) {
      probe = installed->second;
    }
  }
  ModelInfo result{descriptor, ModelStatus::unknown(), 0};
  if (probe) {
    // The lambda may refer to these locals because withTimeout returns only after the probe's
    // thread has been joined.
    result = withTimeout(
        timeout_, ModelInfo{descriptor, ModelStatus::failed("probe timeout"), 0},
        [&](std::stop_token token) { return probe(descriptor, token); }, *clock_, stop);
  }
  std::lock_guard lock(mutex_);
  cache_.insert_or_assign(id, result);
  return result;
}

std::vector<ModelInfo> ModelRegistry::probeAll(std::stop_token stop) {
  std::vector<std::string> order;
  {
    std::lock_guard lock(mutex_);
    order = order_;
  }
  std::vector<ModelInfo> out;
  for (const auto& id : order) {
    if (auto info = probe(id, stop)) out.push_back(std::move(*info));
  }
  return out;
}

bool ModelRegistry::runWithin(Duration limit, const std::function<void(std::stop_token)>& body, Clock& clock,
                              std::stop_token stop) {
  struct Shared {
    std::mutex mutex;
    TimedCondition changed;
    bool ended = false;
  };
  auto shared = std::make_shared<Shared>();
  auto wake = [shared] {
    // Taking the mutex keeps a wake-up from falling between the waiting loop's check and its
    // sleep, where it would be lost.
    std::lock_guard lock(shared->mutex);
    shared->changed.notify_all();
  };
  const TimePoint deadline = saturatingDeadline(clock.now(), limit);
  std::jthread child([&body, shared](std::stop_token token) {
    setCurrentThreadName("model-probe");
    try {
      body(std::move(token));
    } catch (...) {
      // A failed operation delivers nothing; the caller answers its fallback.
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
  });
  bool first = false;
  {
    const ClockSubscription advanced = clock.onAdvance(wake);
    // If a stop was already requested, this constructor calls wake at once on this thread, so the
    // lock must come after it. On leaving the block the lock is released first, which lets a wake
    // still running elsewhere finish before the callback is destroyed.
    std::stop_callback stopped(stop, wake);
    std::unique_lock lock(shared->mutex);
    while (!shared->ended && !stop.stop_requested() && clock.now() < deadline) {
      waitUntil(clock, shared->changed, lock, deadline);
    }
    // Read before the stop request below, so a body that ends only because it was asked to does
    // not count as in time.
    first = shared->ended;
  }
  child.request_stop();
  child.join();
  return first;
}

}  // namespace kestrova
