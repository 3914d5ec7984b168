/*
 * Follows microphone loudness from raw RMS readings to the status line a user sees. The meter
 * converts a reading to decibels, smooths it into a level and tracks a peak; MicrophoneInputHealth
 * classifies the latest sample as waiting, live, silent or stalled; the presentation turns that
 * state into text, tone and bar values. The meter keeps state between readings, so its tests
 * create a fresh one for each case. Readings carry their own times, which makes the smoothing
 * exact enough to check against the exponential formula.
 */
#include "kit/stt/microphone_level_meter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kit/stt/microphone_input_health.h"

namespace kestrova {
namespace {

// Faulty input for the meter and the presentation; neither may pass it on to the bars.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An hour past the clock's origin, so that readings before the start, such as at(-1), stay valid
// time points.
const TimePoint kStart(std::chrono::hours(1));
TimePoint at(double seconds) {
  // The explicit cast is there because fractional seconds do not convert implicitly to a duration
  // with an integer count.
  return kStart + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

MicrophoneLevelReading reading(float rms, double seconds) { return {rms, at(seconds), kStart}; }

// How far the smoothed level moves toward its target in one step.
double approach(double dt, double timeConstant) { return 1 - std::exp(-dt / timeConstant); }

TEST(MicrophoneLevelMeter, MapsLevelsToDecibelsAndTargets) {
  const struct {
    float rms;
    float decibels;
    double target;
  } cases[] = {
      {1.0f, 0, 1},     {0.1f, -20, 40.0 / 54}, {0.001f, -60, 0}, {0.0001f, -60, 0},  // -80 dBFS reads as the floor
      {0, -60, 0},      {-0.5f, -60, 0},        {kNaN, -60, 0},   {kInf, -60, 0},
  };
  for (const auto& c : cases) {
    MicrophoneLevelMeter meter;
    const MicrophoneLevelSample sample = meter.observe(reading(c.rms, 0));
    EXPECT_NEAR(sample.decibels, c.decibels, 1e-4) << c.rms;
    // The first reading steps 0.08 s while rising.
    EXPECT_NEAR(sample.normalizedLevel, c.target * approach(0.08, 0.045), 1e-6) << c.rms;
    // A fresh meter has no earlier peak, so the first peak equals the first level.
    EXPECT_EQ(sample.normalizedPeak, sample.normalizedLevel) << c.rms;
    EXPECT_EQ(sample.observedAt, at(0));
    EXPECT_EQ(sample.recordingStartedAt, kStart);
  }
  MicrophoneLevelMeter meter;
  // The same result as a plain number: 1 - exp(-0.08 / 0.045) is about 0.831. It guards against a
  // mistake shared by the meter and the helper above.
  EXPECT_NEAR(meter.observe(reading(1.0f, 0)).normalizedLevel, 0.831, 1e-3);
}

// The time between two readings is clamped to 1/240 s at least and 0.5 s at most, so repeated or
// out-of-order times still move the level a little and a long gap counts as half a second. Rising
// uses a time constant of 0.045 s, falling 0.28 s.
TEST(MicrophoneLevelMeter, StepsAreBoundedAndFallsAreSlow) {
  const double first = approach(0.08, 0.045);
  const struct {
    const char* name;
    double gap;
    float rms;
    double expected;
  } cases[] = {
      {"1 ms apart steps 1/240 s", 0.001, 1.0f, first + (1 - first) * approach(1.0 / 240, 0.045)},
      {"the same instant steps 1/240 s", 0, 1.0f, first + (1 - first) * approach(1.0 / 240, 0.045)},
      {"a reading from the past steps 1/240 s", -1, 1.0f, first + (1 - first) * approach(1.0 / 240, 0.045)},
      {"2 s apart steps 0.5 s", 2, 1.0f, first + (1 - first) * approach(0.5, 0.045)},
      {"falling uses the slow time constant", 0.1, 0, first - first * approach(0.1, 0.28)},
  };
  for (const auto& c : cases) {
    MicrophoneLevelMeter meter;
    // Brings every case to the same level, first, before the step under test.
    meter.observe(reading(1.0f, 0));
    EXPECT_NEAR(meter.observe(reading(c.rms, c.gap)).normalizedLevel, c.expected, 1e-6) << c.name;
  }

  MicrophoneLevelMeter meter;
  meter.observe(reading(1.0f, 0));
  // The next reading comes 5 s later, so without the reset the step would be 0.5 s from the old
  // level.
  meter.reset();
  EXPECT_EQ(meter, MicrophoneLevelMeter{});
  EXPECT_NEAR(meter.observe(reading(1.0f, 5)).normalizedLevel, first, 1e-6);  // 0.08 s again after a reset
}

TEST(MicrophoneLevelMeter, PeakHoldsThenFallsToTheLevel) {
  MicrophoneLevelMeter meter;
  const float burst = meter.observe(reading(1.0f, 0)).normalizedPeak;
  double t = 0;
  MicrophoneLevelSample sample;
  for (int i = 0; i < 5; ++i) sample = meter.observe(reading(0, t += 0.1));
  // The peak must be exactly unchanged during the hold, hence the comparison without a tolerance.
  EXPECT_EQ(sample.normalizedPeak, burst);  // 0.5 s after the burst: held
  sample = meter.observe(reading(0, t += 0.1));
  // One step of 0.1 s at 0.9 per second takes off 0.09, from about 0.83 to 0.74. The level has
  // dropped to about 0.1 by now, so the peak still stands above it.
  EXPECT_NEAR(sample.normalizedPeak, burst - 0.09, 1e-6);  // 0.6 s: falls 0.9 per second
  EXPECT_GT(sample.normalizedPeak, sample.normalizedLevel);
  // Another 2 s would take the peak far below zero at that rate, so it must have met the level and
  // followed it.
  for (int i = 0; i < 20; ++i) sample = meter.observe(reading(0, t += 0.1));
  EXPECT_EQ(sample.normalizedPeak, sample.normalizedLevel);  // never below the level
  // Following the level down is not a new peak, so the recorded time is still that of the burst.
  EXPECT_EQ(meter.peakObservedAt, at(0));
}

TEST(MicrophoneInputHealth, ClassifiesFromTheLatestSampleAndTimes) {
  using State = MicrophoneInputState;
  // Level and peak are fixed because the rows below vary just the decibels and the times.
  const auto sampleAt = [](double seconds, float decibels) {
    return MicrophoneLevelSample{0.1f, 0.2f, decibels, at(seconds), kStart};
  };
  // Below the -50 dBFS limit, so whether it counts as live or silent depends on how long the quiet
  // has lasted.
  const auto quiet = sampleAt(1.5, -55);
  const struct {
    const char* name;
    bool micLive;
    std::optional<MicrophoneLevelSample> sample;
    std::optional<TimePoint> lastAudibleAt;
    std::optional<TimePoint> recordingStartedAt;
    double now;
    State expected;
  } cases[] = {
      {"microphone not live", false, quiet, std::nullopt, kStart, 1.5, State::waiting()},
      {"no sample yet", true, std::nullopt, std::nullopt, kStart, 1.5, State::waiting()},
      {"0.85 s old is not stale", true, sampleAt(0, -20), std::nullopt, kStart, 0.85, State::live(sampleAt(0, -20))},
      {"0.851 s old is stalled", true, sampleAt(0, -20), std::nullopt, kStart, 0.851, State::stalled()},
      {"a sample from the future is not stale", true, sampleAt(3, -20), std::nullopt, kStart, 1,
       State::live(sampleAt(3, -20))},
      {"quiet 1.4 s since the start", true, sampleAt(1.4, -55), std::nullopt, kStart, 1.4,
       State::live(sampleAt(1.4, -55))},
      {"quiet 1.5 s since the start", true, quiet, std::nullopt, kStart, 1.5, State::silent(quiet)},
      {"-50 dBFS is audible", true, sampleAt(5, -50), std::nullopt, kStart, 5, State::live(sampleAt(5, -50))},
      {"the last audible moment counts first", true, quiet, at(1), kStart, 1.5, State::live(quiet)},
      {"an audible moment in the future is never quiet", true, quiet, at(9), kStart, 1.5, State::live(quiet)},
      {"without start or audible moment, the sample's time", true, quiet, std::nullopt, std::nullopt, 1.5,
       State::live(quiet)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicrophoneInputHealth::classify(c.micLive, c.sample, c.lastAudibleAt, c.recordingStartedAt, at(c.now)),
              c.expected)
        << c.name;
  }
}

TEST(MicrophoneInputPresentation, StatusTextsToneAndBars) {
  using Tone = MicrophoneInputPresentation::Tone;
  const auto sample = [](float level, float peak, float decibels) {
    return MicrophoneLevelSample{level, peak, decibels, kStart, kStart};
  };
  // Decibels are rounded to whole numbers: -23.4 shows as -23 and -6.6 as -7. At the floor, or for
  // a value that is not finite, the text is "≤−60" with a real minus sign.
  const struct {
    MicrophoneInputState state;
    MicrophoneInputPresentation expected;
  } cases[] = {
      {MicrophoneInputState::live(sample(0.3f, 0.5f, -23.4f)), {"INPUT  live   -23 dBFS", Tone::live, 0.3f, 0.5f}},
      {MicrophoneInputState::live(sample(0.3f, 0.5f, -6.6f)), {"INPUT  live   -7 dBFS", Tone::live, 0.3f, 0.5f}},
      {MicrophoneInputState::live(sample(0, 0, -60)),
       {"INPUT  live   \u2264\u221260 dBFS", Tone::live, 0, 0}},
      {MicrophoneInputState::live(sample(kNaN, 1.5f, kNaN)),
       {"INPUT  live   \u2264\u221260 dBFS", Tone::live, 0, 1}},
      {MicrophoneInputState::live(sample(-kInf, kInf, kInf)),
       {"INPUT  live   \u2264\u221260 dBFS", Tone::live, 0, 0}},
      {MicrophoneInputState::silent(sample(-0.2f, 0.4f, -55)),
       {"INPUT  live \u00b7 no audible signal", Tone::warning, 0, 0.4f}},
      {MicrophoneInputState::waiting(), {"INPUT  waiting for audio samples\u2026", Tone::subdued, 0, 0}},
      {MicrophoneInputState::stalled(), {"INPUT  no audio data", Tone::warning, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(MicrophoneInputPresentation::make(c.state), c.expected) << c.expected.status;
}

}  // namespace
}  // namespace kestrova
