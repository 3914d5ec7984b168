#pragma once
// The level bar of a recording: raw buffer levels turned into a smoothed level in 0...1
// (linear in decibels between -60 and -6 dBFS) with a peak mark that holds, then falls.
//
// Plain values with no clock: every time comes with the reading. The dictation indicator
// owns one meter, feeds it each buffer's level on its own thread, and resets it at the
// start of every recording.
#include <optional>

#include "kit/support/clock.h"

namespace kestrova {

// One buffer's level as the recorder reports it.
struct MicrophoneLevelReading {
  float rms = 0;  // linear root mean square of the buffer
  TimePoint observedAt;
  TimePoint recordingStartedAt;

  bool operator==(const MicrophoneLevelReading&) const = default;
};

struct MicrophoneLevelSample {
  float normalizedLevel = 0;  // 0...1
  float normalizedPeak = 0;   // 0...1
  float decibels = -60;       // dBFS, never below -60
  TimePoint observedAt;
  TimePoint recordingStartedAt;

  bool operator==(const MicrophoneLevelSample&) const = default;
};

struct MicrophoneLevelMeter {
  static constexpr float floorDecibels = -60;
  static constexpr float ceilingDecibels = -6;
  // A sample at or above this level counts as audible.
  static constexpr float audibleDecibels = -50;

  float smoothedLevel = 0;
  float peakLevel = 0;
  std::optional<TimePoint> lastObservedAt;
  std::optional<TimePoint> peakObservedAt;

  // Back to silence with nothing observed.
  void reset() { *this = MicrophoneLevelMeter{}; }
  // Smooths the reading in (fast rise, slow fall) and moves the peak. A zero, negative,
  // infinite or NaN rms reads as -60 dBFS; readings closer than 1/240 s count as that far
  // apart, and gaps longer than 0.5 s as 0.5 s.
  MicrophoneLevelSample observe(const MicrophoneLevelReading& reading);

  bool operator==(const MicrophoneLevelMeter&) const = default;
};

}  // namespace kestrova
