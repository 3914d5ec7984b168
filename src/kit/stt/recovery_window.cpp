/*
 * Turns a requested hold time into a bounded deadline; clamping comes first, so an infinite
 * request expires after 300 seconds.
 */
#include "kit/stt/recovery_window.h"

#include <algorithm>

namespace kestrova {

double RecoveryWindow::clamped(double seconds) {
  if (!(seconds > 0)) return 0;  // NaN and negative
  return std::min(seconds, maximum);
}

TimePoint RecoveryWindow::expiry(TimePoint now, double seconds) {
  return saturatingDeadline(now, durationFromSeconds(clamped(seconds)));
}

}  // namespace kestrova
