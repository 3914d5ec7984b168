/*
 * Measures the take and compares it with a threshold, which applies only to a hotkey without a
 * key.
 */
#include "kit/stt/recording_decision_engine.h"

#include <cmath>
#include <limits>

namespace kestrova {
namespace {

// end - start in seconds, without overflowing on instants far apart.
double secondsBetween(TimePoint start, TimePoint end) {
  Duration::rep nanoseconds = 0;
  // Signed overflow would be undefined; an infinity of the right sign still compares correctly
  // with the threshold.
  if (__builtin_sub_overflow(end.time_since_epoch().count(), start.time_since_epoch().count(), &nanoseconds)) {
    return end > start ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
  return toSeconds(Duration(nanoseconds));
}

}  // namespace

RecordingDecisionEngine::Decision RecordingDecisionEngine::decide(const Context& context) {
  if (context.hotkey.key) return Decision::proceedToTranscription;
  const double duration =
      context.recordingStartTime ? secondsBetween(*context.recordingStartTime, context.currentTime) : 0;
  // fmax drops a NaN operand. A minimumKeyTime of 0.2 gives 0.3, so a take of 0.25 s is discarded.
  const double threshold = std::fmax(context.minimumKeyTime, modifierOnlyMinimumDuration);
  return duration < threshold ? Decision::discardShortRecording : Decision::proceedToTranscription;
}

}  // namespace kestrova
