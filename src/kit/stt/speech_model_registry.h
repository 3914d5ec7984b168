#pragma once
// The process-wide registry of speech-engine resources by model disk key. An engine
// holds a key while it loads or uses that model's files; a deletion fences a key against
// new loads while its files are removed. A fence is only granted while nobody holds the
// key, and a key is only handed to an engine while it is not fenced.
//
// Thread-safe; every operation returns at once.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/support/uuid.h"

namespace kestrova {

class SpeechModelResourceRegistry {
 public:
  static SpeechModelResourceRegistry& shared();

  // A fresh token fencing the key, or none while an engine holds or prepares resources
  // of the key or another deletion fences it.
  std::optional<UUID> beginDeletion(std::string_view key);
  // Lifts the key's fence when the token is the one that set it; otherwise nothing.
  void endDeletion(std::string_view key, const UUID& token);

  // An engine starts holding the key's resources; false while the key is fenced.
  bool acquire(std::string_view key);
  // One hold of the key ends.
  void release(std::string_view key);

  bool isFenced(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> holders_;
  std::map<std::string, UUID, std::less<>> fences_;
};

}  // namespace kestrova
