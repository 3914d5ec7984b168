#pragma once
// The health of a running capture, as recorders report it and the indicator shows it,
// and the stall detector a recorder keeps per capture. Plain values.
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class CaptureHealth { starting, listening, interrupted, recovering, failed };

std::string_view rawValue(CaptureHealth health);
template <>
std::optional<CaptureHealth> fromRawValue<CaptureHealth>(std::string_view text);
// The text shown to the user ("Listening", "Starting microphone…").
std::string_view label(CaptureHealth health);

// Tells a stalled capture: no usable buffer within a budget of the start, or of the last
// usable buffer. Times are seconds on the owner's clock.
struct CaptureHeartbeat {
  double started = 0;
  std::optional<double> lastUsable;  // absent until the first usable buffer

  CaptureHeartbeat() = default;
  explicit CaptureHeartbeat(double started) : started(started) {}

  // A usable buffer at `at`; never moves the heartbeat backwards.
  void observe(double at);
  // Before any usable buffer: at least `firstBufferBudget` since the start; afterwards:
  // at least `heartbeatBudget` since the last usable buffer.
  bool interrupted(double at, double firstBufferBudget, double heartbeatBudget) const;

  bool operator==(const CaptureHeartbeat&) const = default;
};

}  // namespace kestrova
