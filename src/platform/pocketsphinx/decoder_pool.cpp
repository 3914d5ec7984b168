/*
 * Lends decoders to takes and loads them on detached threads, with one mutex guarding the idle
 * list, the counts and the generation. A slot counts in held_ from the start of its load, so the
 * limit covers decoders that are still loading. A take without a decoder waits in acquire() for
 * the version that tell() raises, then looks at everything again. unload() raises the generation,
 * so a decoder lent or loading at that time is freed instead of kept.
 */
#include "platform/pocketsphinx/decoder_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "kit/support/error.h"
#include "kit/support/task.h"
#include "platform/memory/freed_memory.h"

namespace kestrova::pocketsphinx {

namespace {

constexpr int kLowestPriority = 19;

// Gives the memory freed with a decoder back to the system. Decoders load and free on
// threads of their own, so in malloc arenas of their own, which would keep it otherwise.
void trimMemory() { memory::giveFreedMemoryBack(); }

// -1 is a valid nice value, so only errno, cleared first, tells a failure; a failed read counts as
// 0.
int priorityOf(pid_t thread) {
  errno = 0;
  const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  return errno == 0 ? priority : 0;
}

}  // namespace

std::shared_ptr<DecoderPool> DecoderPool::make(Loader loader, std::size_t most) {
  return std::shared_ptr<DecoderPool>(new DecoderPool(std::move(loader), most));
}

// A limit of 0 becomes 1, since startLoad() could otherwise never load anything.
DecoderPool::DecoderPool(Loader loader, std::size_t most)
    : loader_(std::move(loader)), most_(std::max<std::size_t>(most, 1)), normalPriority_(priorityOf(gettid())) {}

void DecoderPool::lowerThisThread() { lowerThread(gettid()); }

void DecoderPool::lowerThread(pid_t thread) { setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kLowestPriority); }

// Call with the lock held. With two takes waiting, a second idle decoder is kept and a third is
// not.
bool DecoderPool::keepsAnother() const { return idle_.size() < std::max<std::size_t>(1, waiting_); }

void DecoderPool::tell() {
  ++version_;
  changed_.notify_all();
}

// A higher nice value is a lower priority: in a pool made at 0, a thread at 19 may not start a
// load.
bool DecoderPool::mayStartThreads() const { return priorityOf(gettid()) <= normalPriority_; }

void DecoderPool::startLoad() {
  if (loading_ || held_ >= most_ || !mayStartThreads()) return;
  loading_ = true;
  ++held_;
  // The captured pointer keeps the pool alive until the load ends, and the generation copied here
  // shows afterwards whether unload() ran meanwhile.
  BackgroundTask("pocketsphinx-load", [self = shared_from_this(), generation = generation_](std::stop_token) {
    std::unique_ptr<PooledDecoder> loaded;
    std::optional<std::string> failure;
    try {
      loaded = self->loader_();
      if (!loaded) failure = "PocketSphinx could not load its model";
    } catch (const std::exception& error) {
      failure = error.what();
    }
    std::unique_lock lock(self->mutex_);
    self->loading_ = false;
    if (failure) self->loadFailure_ = failure;
    if (loaded) ++self->loads_;
    if (loaded && generation == self->generation_ && self->keepsAnother()) {
      self->idle_.push_back(std::move(loaded));
      self->tell();
      return;
    }
    // A failed load comes here too: its slot is released, and discard() wakes the waiters even
    // without a decoder, so one of them finds the failure.
    --self->held_;
    self->discard(std::move(loaded), lock);
  }).detach();
}

bool DecoderPool::prepare(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // A running load counts in held_ but is no decoder yet: 1 while loading means none is there, 2
  // means one is.
  if (held_ > (loading_ ? 1u : 0u)) return true;
  loadFailure_.reset();
  startLoad();
  if (!changed_.wait(lock, stop, [&] { return !loading_; })) return false;
  if (loadFailure_) {
    const std::string failure = *std::exchange(loadFailure_, std::nullopt);
    throw Error(failure);
  }
  // This is 0 when a lowered thread could start no load, or when unload() came during the load.
  return held_ > 0;
}

DecoderPool::Lease DecoderPool::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      Lease lease{std::move(idle_.back()), generation_};
      idle_.pop_back();
      return lease;
    }
    if (loadFailure_) {
      // Taking the failure out reports it once; another waiting take finds it gone and can start a
      // new load.
      const std::string failure = *std::exchange(loadFailure_, std::nullopt);
      throw Error(failure);
    }
    // The take's own load, at the priority of the thread that waits: a decoder that a stop
    // left finishing late work at the lowest priority is taken only if it comes back first.
    startLoad();
    const std::uint64_t seen = version_;
    // Counted before the wait releases the lock, so keepsAnother() already allows for this take
    // when a decoder comes back.
    ++waiting_;
    const bool woken = changed_.wait(lock, stop, [&] { return version_ != seen; });
    --waiting_;
    if (!woken) throw Cancelled();
  }
}

void DecoderPool::giveBack(Lease lease) {
  std::unique_lock lock(mutex_);
  if (lease.generation == generation_ && keepsAnother()) {
    idle_.push_back(std::move(lease.decoder));
    tell();
    return;
  }
  --held_;
  discard(std::move(lease.decoder), lock);
}

void DecoderPool::free(Lease lease) {
  std::unique_lock lock(mutex_);
  --held_;
  discard(std::move(lease.decoder), lock);
  // discard() released the lock for a while, so both values are read afresh; a lease from before
  // an unload() starts no replacement.
  if (held_ == 0 && lease.generation == generation_) startLoad();
}

// The caller has already lowered held_. Freeing is slow and so runs unlocked, with freeing_
// keeping held() above 0 until the memory is back.
void DecoderPool::discard(std::unique_ptr<PooledDecoder> decoder, std::unique_lock<std::mutex>& lock) {
  if (decoder) {
    ++freeing_;
    lock.unlock();
    decoder.reset();
    trimMemory();
    lock.lock();
    --freeing_;
  }
  tell();
}

void DecoderPool::unload() {
  std::vector<std::unique_ptr<PooledDecoder>> freed;
  std::unique_lock lock(mutex_);
  ++generation_;
  freed.swap(idle_);
  held_ -= freed.size();
  freeing_ += freed.size();
  // The slots are open already, so a waiting take can start its load before these decoders are
  // freed.
  tell();
  if (freed.empty()) return;
  lock.unlock();
  const std::size_t count = freed.size();
  freed.clear();
  trimMemory();
  lock.lock();
  freeing_ -= count;
  tell();
}

bool DecoderPool::isLoaded() const {
  std::lock_guard lock(mutex_);
  return held_ > (loading_ ? 1u : 0u);
}

std::size_t DecoderPool::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

std::size_t DecoderPool::held() const {
  std::lock_guard lock(mutex_);
  return held_ + freeing_;
}

}  // namespace kestrova::pocketsphinx
