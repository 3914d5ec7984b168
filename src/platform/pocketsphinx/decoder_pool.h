#pragma once
// The decoders of one PocketSphinx engine: loaded on threads of their own, lent to one take
// at a time, kept or freed when they come back.
//
// One decoder is kept idle between takes, and one more for each take waiting; an engine
// holds `most` at most (loading, idle, serving a take or finishing late work). A take that
// finds none idle waits for one to come back or to load, and starts that load itself.
//
// Priorities: work a stop leaves behind (an end pass that cannot be interrupted) runs on
// the take's own thread at the lowest priority (lowerThread()), and raising a thread again
// needs a privilege a user does not have. So no thread is ever started from a lowered
// thread (a thread inherits its starter's priority): a decoder given back or freed there
// is kept or freed on that thread itself, and a load is started only by a thread at the
// priority the pool was made at. A take that waits meanwhile has its decoder loaded at
// that priority.
//
// A shared object (make()); every call may come from any thread. Lock order: a take's
// locks before the pool's.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova::pocketsphinx {

// A decoder the pool holds; what it is, is its loader's.
class PooledDecoder {
 public:
  virtual ~PooledDecoder() = default;
};

class DecoderPool : public std::enable_shared_from_this<DecoderPool> {
 public:
  // Loads a decoder on the calling thread, or throws an Error saying why it cannot.
  using Loader = std::function<std::unique_ptr<PooledDecoder>()>;
  // A decoder lent to a take, with the load generation it belongs to.
  struct Lease {
    std::unique_ptr<PooledDecoder> decoder;
    std::uint64_t generation = 0;
  };

  // A pool whose loads run at the calling thread's priority.
  static std::shared_ptr<DecoderPool> make(Loader loader, std::size_t most = 3);

  // Loads a decoder unless one is held; false at once on a stop request (the load then
  // completes in the background). Throws the load's Error.
  bool prepare(const std::stop_token& stop);
  // A decoder for a take: an idle one, or one that comes back or loads. Throws Cancelled
  // on a stop request and the load's Error when it fails.
  Lease acquire(const std::stop_token& stop);
  // A decoder back from a take: kept idle, or freed on the calling thread when it belongs
  // to an earlier generation or enough are idle.
  void giveBack(Lease lease);
  // Frees a decoder on the calling thread (about a tenth of a second). When that leaves the
  // pool without a decoder and the thread runs at the pool's priority, another one loads,
  // as a prepared engine has one ready.
  void free(Lease lease);
  // Frees the idle decoders and marks those lent out to be freed when they come back.
  void unload();

  // Whether a decoder is loaded (idle or lent).
  bool isLoaded() const;
  // Decoders loading, idle, lent or being freed (0: the memory of every decoder is given
  // back).
  std::size_t held() const;
  // Decoders loaded so far, for checks and benchmarks that see when one is replaced.
  std::size_t loads() const;

  // Sets the calling thread to the lowest priority for good.
  static void lowerThisThread();
  // Sets the thread `thread` of this process to the lowest priority for good.
  static void lowerThread(pid_t thread);

 private:
  DecoderPool(Loader loader, std::size_t most);

  bool keepsAnother() const;
  void tell();
  // Whether the calling thread runs at the pool's priority, so threads it starts do too.
  bool mayStartThreads() const;
  // Starts a load on a thread of its own unless one runs, the pool is full or the calling
  // thread runs lowered; with the lock held.
  void startLoad();
  // Frees a decoder held no more, unlocking `lock` meanwhile; waiters are told once its
  // memory is given back.
  void discard(std::unique_ptr<PooledDecoder> decoder, std::unique_lock<std::mutex>& lock);

  const Loader loader_;
  const std::size_t most_;
  // The priority (nice value) of the thread that made the pool.
  const int normalPriority_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t version_ = 0;  // counts changes, so a waiter sees each one
  std::vector<std::unique_ptr<PooledDecoder>> idle_;
  std::size_t held_ = 0;     // loading, idle, lent
  std::size_t freeing_ = 0;  // held no more, being freed
  bool loading_ = false;
  std::optional<std::string> loadFailure_;  // until a caller reports it
  // Raised by unload(): decoders of an earlier generation are freed when they come back.
  std::uint64_t generation_ = 0;
  std::size_t waiting_ = 0;  // takes waiting for a decoder
  std::size_t loads_ = 0;    // decoders loaded
};

}  // namespace kestrova::pocketsphinx
