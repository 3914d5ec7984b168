#pragma once
// The results of one Hyper Mode race, shared by the race's engine threads, the race task
// and an early finalization. Whoever claims first (the finished race or the user ending
// it early) resolves the take with what was collected until then; a later claim gets
// nothing, and results added after the claim are never used.
//
// Thread-safe: every call runs under one lock, so a candidate is either in the claimed
// list or added after the claim.
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kit/comparison/transcript_candidate.h"

namespace kestrova {

class RaceCollector {
 public:
  // Appends one engine's usable result.
  void add(TranscriptCandidate candidate) {
    std::lock_guard lock(mutex_);
    candidates_.push_back(std::move(candidate));
  }
  // The candidates held now, in the order they were added; none once claimed before.
  std::optional<std::vector<TranscriptCandidate>> claim() {
    std::lock_guard lock(mutex_);
    if (claimed_) return std::nullopt;
    claimed_ = true;
    return candidates_;
  }

 private:
  std::mutex mutex_;
  std::vector<TranscriptCandidate> candidates_;
  bool claimed_ = false;
};

}  // namespace kestrova
