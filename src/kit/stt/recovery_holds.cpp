/*
 * Numbers the attempts in rising order, so that results can be ranked by attempt.
 */
#include "kit/stt/recovery_holds.h"

namespace kestrova {

void RecoveryHolds::attempted(double recoveryWindow, Strategy strategy) {
  recoveryWindow_ = recoveryWindow;
  strategy_ = strategy;
  held_ = ++attempts_;
}

bool RecoveryHolds::takesHold(std::uint64_t id, bool held) {
  // extract removes the entry, so each number is used once.
  const auto number = numberOf_.extract(id);
  const std::uint64_t order = number ? number.mapped() : 0;
  if (order < held_ && held) return false;
  held_ = order;
  return true;
}

}  // namespace kestrova
