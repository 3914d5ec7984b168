/*
 * Converts capture states to and from raw text, supplies the wording for the user, and decides
 * when a capture has stalled. Parsing compares against the same switch that writes the raw text,
 * so the spellings are kept once. The heartbeat reads no clock: its owner passes in the time, both
 * to record a usable buffer and to ask about a stall.
 */
#include "kit/stt/capture_health.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {
// Parsing searches only this list, so a state left out would have raw text that never reads back.
constexpr std::array kAllHealth = {CaptureHealth::starting, CaptureHealth::listening, CaptureHealth::interrupted,
                                   CaptureHealth::recovering, CaptureHealth::failed};
}

std::string_view rawValue(CaptureHealth health) {
  switch (health) {
    case CaptureHealth::starting: return "starting";
    case CaptureHealth::listening: return "listening";
    case CaptureHealth::interrupted: return "interrupted";
    case CaptureHealth::recovering: return "recovering";
    case CaptureHealth::failed: return "failed";
  }
  return {};
}

template <>
std::optional<CaptureHealth> fromRawValue<CaptureHealth>(std::string_view text) {
  for (CaptureHealth health : kAllHealth) {
    if (rawValue(health) == text) return health;
  }
  return std::nullopt;
}

std::string_view label(CaptureHealth health) {
  switch (health) {
    case CaptureHealth::starting: return "Starting microphone\u2026";
    case CaptureHealth::listening: return "Listening";
    case CaptureHealth::interrupted: return "Input interrupted";
    case CaptureHealth::recovering: return "Recovering microphone\u2026";
    case CaptureHealth::failed: return "Microphone unavailable";
  }
  return {};
}

// A time before the start counts as the start: started at 10, a first buffer at 9 stores 10.
void CaptureHeartbeat::observe(double at) { lastUsable = std::max(at, lastUsable.value_or(started)); }

bool CaptureHeartbeat::interrupted(double at, double firstBufferBudget, double heartbeatBudget) const {
  if (!lastUsable) return at - started >= firstBufferBudget;
  return at - *lastUsable >= heartbeatBudget;
}

}  // namespace kestrova
