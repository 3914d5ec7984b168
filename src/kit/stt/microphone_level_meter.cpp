/*
 * Converts each buffer's RMS to decibels, maps that onto a 0...1 scale and smooths it over the
 * time since the previous reading. The peak mark is worked out from the smoothed level, so it
 * follows the bar and not the raw input.
 */
#include "kit/stt/microphone_level_meter.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

constexpr double kFirstStep = 0.08;        // seconds, the step of the first reading
constexpr double kShortestStep = 1.0 / 240;  // seconds
constexpr double kLongestStep = 0.5;       // seconds
constexpr double kRiseTime = 0.045;        // seconds, time constant while rising or holding
constexpr double kFallTime = 0.28;         // seconds, time constant while falling
constexpr double kPeakHold = 0.55;         // seconds the peak stays put
constexpr double kPeakFallRate = 0.9;      // of full scale per second

float decibelsOf(float rms) {
  // The negated test also catches NaN; log10 of zero would give minus infinity.
  if (!(rms > 0) || std::isinf(rms)) return MicrophoneLevelMeter::floorDecibels;
  return static_cast<float>(20.0 * std::log10(static_cast<double>(rms)));
}

}  // namespace

MicrophoneLevelSample MicrophoneLevelMeter::observe(const MicrophoneLevelReading& reading) {
  const float decibels = decibelsOf(reading.rms);

  double dt = kFirstStep;
  if (lastObservedAt) {
    const double gap = toSeconds(reading.observedAt - *lastObservedAt);
    // A reading older than the previous one has a negative gap and gets the shortest step too.
    dt = gap >= kShortestStep ? std::min(gap, kLongestStep) : kShortestStep;
  }

  // For example, -33 dBFS gives (-33 + 60) / 54 = 0.5.
  const float target =
      decibels < floorDecibels ? 0.0f : (std::min(decibels, ceilingDecibels) - floorDecibels) /
                                            (ceilingDecibels - floorDecibels);
  const double timeConstant = smoothedLevel <= target ? kRiseTime : kFallTime;
  // The share of the remaining distance covered in this step: a first reading that rises covers 1
  // - exp(-0.08 / 0.045), about 83 %.
  const auto approach = static_cast<float>(1.0 - std::exp(-dt / timeConstant));
  smoothedLevel = std::clamp(smoothedLevel + (target - smoothedLevel) * approach, 0.0f, 1.0f);

  if (smoothedLevel >= peakLevel) {
    peakLevel = smoothedLevel;
    peakObservedAt = reading.observedAt;
  } else if (peakObservedAt && toSeconds(reading.observedAt - *peakObservedAt) > kPeakHold) {
    // After the hold, a 0.1 s step lowers the peak by 0.09, but not below the bar itself.
    peakLevel = std::max(peakLevel - static_cast<float>(kPeakFallRate * dt), smoothedLevel);
  }
  lastObservedAt = reading.observedAt;

  return MicrophoneLevelSample{smoothedLevel, peakLevel, std::max(decibels, floorDecibels), reading.observedAt,
                               reading.recordingStartedAt};
}

}  // namespace kestrova
