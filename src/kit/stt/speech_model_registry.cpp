/*
 * Settles who may use a model folder by keeping three maps under one mutex: engines by key, tokens
 * with their key, and deletion marks. acquire() checks the mark and records its token in one hold
 * of the lock, so a lease either comes before the mark or is refused. The engines beginDeletion()
 * collects under that lock are therefore complete: no acquire() can add one while the mark stands.
 */
#include "kit/stt/speech_model_registry.h"

#include <vector>

namespace kestrova {

const std::shared_ptr<SpeechModelResourceRegistry>& SpeechModelResourceRegistry::shared() {
  static const std::shared_ptr<SpeechModelResourceRegistry> registry = std::make_shared<SpeechModelResourceRegistry>();
  return registry;
}

std::optional<UUID> SpeechModelResourceRegistry::acquire(std::string_view key,
                                                         const std::shared_ptr<Resource>& resource) {
  std::lock_guard lock(mutex_);
  if (deletions_.find(key) != deletions_.end()) return std::nullopt;
  auto entry = resources_.find(key);
  if (entry == resources_.end()) entry = resources_.emplace(std::string(key), Resources{}).first;
  std::erase_if(entry->second, [](const auto& item) { return item.second.expired(); });
  // The map is keyed by address, so an engine that acquires again overwrites its own entry.
  if (resource) entry->second[resource.get()] = resource;
  UUID token = UUID::random();
  while (operations_.find(token) != operations_.end()) token = UUID::random();
  // Stored by token, so release() needs no key; operationCount() scans all tokens instead.
  operations_.emplace(token, std::string(key));
  return token;
}

void SpeechModelResourceRegistry::release(const UUID& token) {
  std::lock_guard lock(mutex_);
  operations_.erase(token);
}

std::optional<UUID> SpeechModelResourceRegistry::beginDeletion(std::string_view key) {
  const UUID token = UUID::random();
  // Strong references keep the engines alive through the unlocked loop. Declared outside the
  // locked block, they are also dropped with the mutex free.
  std::vector<std::shared_ptr<Resource>> engines;
  {
    std::lock_guard lock(mutex_);
    if (deletions_.find(key) != deletions_.end()) return std::nullopt;
    deletions_.emplace(std::string(key), token);
    if (const auto entry = resources_.find(key); entry != resources_.end()) {
      for (const auto& [identity, weak] : entry->second) {
        if (auto engine = weak.lock()) engines.push_back(std::move(engine));
      }
    }
  }
  // Engines unload outside the lock: their release hands their token back through
  // release().
  for (const auto& engine : engines) {
    if (engine->retireForDeletion()) continue;
    std::lock_guard lock(mutex_);
    if (const auto mark = deletions_.find(key); mark != deletions_.end() && mark->second == token) {
      deletions_.erase(mark);
    }
    return std::nullopt;
  }
  return token;
}

void SpeechModelResourceRegistry::endDeletion(std::string_view key, const UUID& token) {
  std::lock_guard lock(mutex_);
  const auto mark = deletions_.find(key);
  // If one deletion ended and another marked the key since, the first one's token no longer
  // matches and the newer mark stays.
  if (mark != deletions_.end() && mark->second == token) deletions_.erase(mark);
}

bool SpeechModelResourceRegistry::isBeingDeleted(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return deletions_.find(key) != deletions_.end();
}

std::size_t SpeechModelResourceRegistry::operationCount(std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [token, owner] : operations_) count += owner == key ? 1 : 0;
  return count;
}

}  // namespace kestrova
