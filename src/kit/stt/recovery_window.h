#pragma once
// The one window and expiry rule of the dictation recovery buffers. Pure; callable from
// any thread.
#include <optional>

#include "kit/support/clock.h"

namespace kestrova {

struct RecoveryWindow {
  static constexpr double maximum = 300;  // seconds

  // A hold window in seconds clamped to 0...maximum; NaN counts as 0.
  static double clamped(double seconds);
  // `now` plus a clamped window (saturating at the end of time).
  static TimePoint expiry(TimePoint now, double seconds);
  // An entry is gone at or before `now`: drops it then.
  template <class Entry>
  static void dropExpired(std::optional<Entry>& entry, TimePoint now) {
    if (entry && entry->expiresAt <= now) entry.reset();
  }

  RecoveryWindow() = delete;
};

}  // namespace kestrova
