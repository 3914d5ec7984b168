#pragma once
// The process-wide arbiter between the speech engines that use a model on disk and the
// deletion of that model. Keys are the model folders' names ("whisper", "parakeet",
// "nemotron"); each engine that leases its model registers one operation token per
// lease. A deletion marks its key first (from then on no lease of the key is granted),
// then asks every live engine of the key to retire (unload and let go) and answers a
// token; a leased engine abandons the deletion instead.
//
// The registry holds engines only weakly: it never keeps one alive, and entries of
// destroyed engines are dropped on the key's next acquire().
//
// Thread-safe. acquire(), release() and endDeletion() return at once; beginDeletion()
// blocks while the engines unload, without holding the registry's lock (an engine's
// release calls back in), so call it from background work.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/support/uuid.h"

namespace kestrova {

class SpeechModelResourceRegistry {
 public:
  // An engine whose model a deletion may take away (the managed transcriber).
  class Resource {
   public:
    virtual ~Resource() = default;
    // Called by beginDeletion() on its calling thread: false when the engine is in the
    // middle of an operation; otherwise it unloads its model, lets go of it and answers
    // true.
    virtual bool retireForDeletion() = 0;
  };

  // The process-wide registry, made on first use and kept for the whole process.
  static const std::shared_ptr<SpeechModelResourceRegistry>& shared();

  // A fresh token for one operation of `resource` on the key's model, registering the
  // resource under the key (one entry per resource however often it acquires); none,
  // with nothing changed, while the key is being deleted.
  std::optional<UUID> acquire(std::string_view key, const std::shared_ptr<Resource>& resource);
  // Forgets an operation token; an unknown token changes nothing.
  void release(const UUID& token);

  // Marks the key as being deleted and retires its live engines one after another. A
  // token when every engine let go (the key stays marked until endDeletion); none when
  // another deletion of the key is under way, or when an engine was leased (the mark is
  // then cleared; engines retired before it stay unloaded).
  std::optional<UUID> beginDeletion(std::string_view key);
  // Clears the key's mark when `token` is the one that set it; otherwise nothing.
  void endDeletion(std::string_view key, const UUID& token);

  bool isBeingDeleted(std::string_view key) const;
  // The operation tokens of the key now out.
  std::size_t operationCount(std::string_view key) const;

 private:
  using Resources = std::map<const Resource*, std::weak_ptr<Resource>>;

  mutable std::mutex mutex_;
  std::map<std::string, Resources, std::less<>> resources_;
  std::map<UUID, std::string> operations_;
  std::map<std::string, UUID, std::less<>> deletions_;
};

}  // namespace kestrova
