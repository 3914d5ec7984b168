#include "kit/stt/speech_model_registry.h"

namespace kestrova {

SpeechModelResourceRegistry& SpeechModelResourceRegistry::shared() {
  static SpeechModelResourceRegistry registry;
  return registry;
}

std::optional<UUID> SpeechModelResourceRegistry::beginDeletion(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (const auto held = holders_.find(key); held != holders_.end() && held->second > 0) return std::nullopt;
  if (fences_.find(key) != fences_.end()) return std::nullopt;
  const UUID token = UUID::random();
  fences_.emplace(std::string(key), token);
  return token;
}

void SpeechModelResourceRegistry::endDeletion(std::string_view key, const UUID& token) {
  std::lock_guard lock(mutex_);
  const auto fence = fences_.find(key);
  if (fence != fences_.end() && fence->second == token) fences_.erase(fence);
}

bool SpeechModelResourceRegistry::acquire(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (fences_.find(key) != fences_.end()) return false;
  auto held = holders_.find(key);
  if (held == holders_.end()) held = holders_.emplace(std::string(key), 0).first;
  ++held->second;
  return true;
}

void SpeechModelResourceRegistry::release(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto held = holders_.find(key);
  if (held == holders_.end()) return;
  if (--held->second <= 0) holders_.erase(held);
}

bool SpeechModelResourceRegistry::isFenced(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return fences_.find(key) != fences_.end();
}

}  // namespace kestrova
